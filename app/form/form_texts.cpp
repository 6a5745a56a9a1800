#include "form_texts.h"

#include <exception>

namespace form_text {

std::string FileCaption(const std::string& FileName) { return std::string(FormCaption) + " (" + FileName + ")"; }

std::string EntryCaption(const std::string& Identifier) { return "Value for " + Identifier + ":"; }

std::string CurrentFailure() {
  try {
    throw;
  } catch (const std::exception& E) {
    return std::string(E.what()) + ".";
  } catch (...) {
    return UnknownFailure;
  }
}

std::string BoxText(const std::string& Message) {
  std::string Shown;
  Shown.reserve(Message.size());
  for (size_t I = 0; I < Message.size(); ++I) {
    Shown += Message[I];
    if (Message[I] == '\n' && I + 1 < Message.size() && Message[I + 1] == '\r') ++I;
  }
  return Shown;
}

}  // namespace form_text
