#include "json.h"

#include <cstdio>

#include "reg_path.h"

namespace cli {

std::string JsonString(const std::string& Text) {
  std::string Out = "\"";
  char Buf[8];
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C == 0x7F) {
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      Out += Buf;
    } else if (C < 0x80) {
      Out += static_cast<char>(C);
    } else {
      size_t Length = C >= 0xF0 && C <= 0xF4 ? 4 : C >= 0xE0 ? 3 : C >= 0xC2 && C <= 0xDF ? 2 : 0;
      if (C >= 0xF5) Length = 0;
      bool Valid = Length > 0 && I + Length <= Text.size();
      for (size_t K = 1; Valid && K < Length; ++K) Valid = (static_cast<unsigned char>(Text[I + K]) & 0xC0) == 0x80;
      if (Valid && Length == 3) {
        const unsigned char C1 = static_cast<unsigned char>(Text[I + 1]);
        Valid = !(C == 0xE0 && C1 < 0xA0) && !(C == 0xED && C1 >= 0xA0);
      }
      if (Valid && Length == 4) {
        const unsigned char C1 = static_cast<unsigned char>(Text[I + 1]);
        Valid = !(C == 0xF0 && C1 < 0x90) && !(C == 0xF4 && C1 >= 0x90);
      }
      if (Valid) {
        Out.append(Text, I, Length);
        I += Length - 1;
      } else {
        std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
        Out += Buf;
      }
    }
  }
  return Out + "\"";
}

std::string SummaryJson(const ApplySummary& S) {
  std::string Out = "{\"file\": " + JsonString(S.File) + ", \"success\": " + (S.Failure ? "false" : "true") +
                    ", \"result\": " + JsonString(S.Result) +
                    ", \"error\": " + (S.Failure ? JsonString(*S.Failure) : "null") + ", \"keys_created\": ";
  if (S.Plan) {
    Out += '[';
    for (size_t I = 0; I < S.Plan->CreatedKeys.size(); ++I)
      // The plan's names are UTF-8 already (the dry run converted the file's ANSI).
      Out += (I ? ", " : "") + JsonString(FullKeyName(S.Plan->CreatedKeys[I].Path));
    Out += "], \"values\": {\"new\": " + std::to_string(S.Plan->CountNew()) +
           ", \"changed\": " + std::to_string(S.Plan->CountChanged()) +
           ", \"same\": " + std::to_string(S.Plan->CountSame()) + '}';
  } else {
    Out += "null, \"values\": null";
  }
  Out += ", \"backup\": " + (S.Backup ? JsonString(*S.Backup) : std::string("null")) +
         ", \"engine_test\": " + (S.EngineTest ? JsonString(*S.EngineTest) : std::string("null"));
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.3f", S.Seconds);
  return Out + ", \"seconds\": " + Buf + "}\n";
}

}  // namespace cli
