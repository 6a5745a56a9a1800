#include "audit_event.h"

#include <exception>

#include "platform/system_info.h"
#include "setup/ansi_text.h"

namespace audit {

namespace {

Sink* Replacement = nullptr;  // a ScopedSink's, while it lives

// A field is cut to this many bytes: the Application log takes at most
// 31,839 characters a string, syslog daemons cut a line at 1 to 8 KiB, and a
// failure's message may quote a value name of 16,383 characters.
constexpr size_t MaxField = 2048;

std::string Cut(std::string Text) {
  if (Text.size() <= MaxField) return Text;
  size_t End = MaxField;
  // Not inside a UTF-8 character: back to the first byte of the one cut.
  while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) --End;
  Text.resize(End);
  return Text + "...";
}

const char* ActionName(Action A) {
  switch (A) {
    case Action::Apply: return "apply";
    case Action::Undo: return "undo";
    case Action::Import: return "import";
  }
  return "?";
}

EventId IdOf(const Record& R) {
  if (R.Error) return EventId::Failed;
  switch (R.What) {
    case Action::Apply: return EventId::Applied;
    case Action::Undo: return EventId::Undone;
    case Action::Import: return EventId::Imported;
  }
  return EventId::Failed;
}

const char* EventName(EventId Id) {
  switch (Id) {
    case EventId::Applied: return "applied";
    case EventId::Failed: return "failed";
    case EventId::Undone: return "undone";
    case EventId::Imported: return "imported";
  }
  return "?";
}

// "keys_created=2 new=5 changed=1 same=3"
std::string CountsText(const std::vector<Count>& Counts) {
  std::string Text;
  for (const Count& C : Counts) Text += (Text.empty() ? "" : " ") + C.Name + "=" + std::to_string(C.Number);
  return Text;
}

// A text field of the syslog line: quoted, with \ and " escaped and every
// control character written out, so that a file name or a message never
// breaks the line or forges a field.
std::string Quoted(const std::string& Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '"': Out += "\\\""; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (Byte < 0x20 || Byte == 0x7F) {
          static const char Hex[] = "0123456789abcdef";
          Out += std::string("\\x") + Hex[Byte >> 4] + Hex[Byte & 0xF];
        } else {
          Out += C;
        }
    }
  }
  return Out + "\"";
}

// One field of an event: nullopt when the run has nothing for it ("-").
struct Field {
  enum class Form { Text, Word, Fields };  // quoted; a word without blanks or quotes; name=value pairs of its own
  const char* Name;
  std::optional<std::string> Value;
  Form As = Form::Text;
};

std::optional<std::string> Given(const std::string& Text) {
  return Text.empty() ? std::nullopt : std::optional<std::string>(Text);
}

}  // namespace

std::vector<Count> PlanCounts(size_t KeysCreated, size_t New, size_t Changed, size_t Same) {
  return {{"keys_created", KeysCreated}, {"new", New}, {"changed", Changed}, {"same", Same}};
}

std::vector<Count> ImportCounts(size_t Values, size_t Keys) { return {{"values", Values}, {"keys", Keys}}; }

ScopedSink::ScopedSink(Sink& Replacing) : FPrevious(Replacement) { Replacement = &Replacing; }
ScopedSink::~ScopedSink() { Replacement = FPrevious; }

Event EventOf(const Record& R, const std::string& User, std::optional<bool> Elevated) {
  using Form = Field::Form;
  const auto Ansi = [](const std::optional<std::string>& Text) {
    return Text ? Given(Utf8FromAnsi(*Text)) : std::nullopt;
  };
  // The order of the message table's inserts (%1 to %11): every field of
  // every event keeps its place, so a collector reads them by position.
  const std::vector<Field> Fields = {
      {"action", ActionName(R.What), Form::Word},
      {"file", Given(R.File)},
      {"sha256", R.Sha256, Form::Word},
      {"counts", R.Counts.empty() ? std::nullopt : Given(CountsText(R.Counts)), Form::Fields},
      {"result", Ansi(R.Result)},
      {"error", Ansi(R.Error)},
      {"registry", Given(RegistryPlace(R.View))},
      {"user", Given(User)},
      {"elevated", Elevated ? (*Elevated ? "yes" : "no") : "unknown", Form::Word},
      {"undo", R.UndoId},
      {"restored", R.RestoredId},
  };
  Event E;
  E.Id = IdOf(R);
  E.Line = std::string("event=") + EventName(E.Id) + " id=" + std::to_string(static_cast<std::uint32_t>(E.Id));
  for (const Field& F : Fields) {
    E.Strings.push_back(F.Value ? Cut(*F.Value) : "-");
    if (!F.Value)
      E.Line += std::string(" ") + F.Name + "=-";
    else if (F.As == Form::Fields)
      E.Line += " " + E.Strings.back();
    else if (F.As == Form::Word)
      E.Line += std::string(" ") + F.Name + "=" + E.Strings.back();
    else
      E.Line += std::string(" ") + F.Name + "=" + Quoted(E.Strings.back());
  }
  return E;
}

std::optional<std::string> Report(const Record& R) noexcept {
  try {
    const Event E = EventOf(R, host::UserName(), ProcessElevated());
    if (Replacement)
      Replacement->Write(E);
    else
      NewSystemSink()->Write(E);
    return std::nullopt;
  } catch (const std::exception& Failure) {
    return std::string(Failure.what());
  } catch (...) {
    return std::string("cannot write the event to the system's log");
  }
}

}  // namespace audit
