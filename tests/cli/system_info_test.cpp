// What the system tells about the run that apply --log records.
#include <gtest/gtest.h>

#include "platform/system_info.h"

namespace {

// The digests the standard gives for its examples, through this system's
// SHA-256 (a library off Windows, BCrypt on Windows).
TEST(SystemInfo, Sha256KnownAnswers) {
  const struct {
    std::string Input;
    const char* Digest;
  } Cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& C : Cases) EXPECT_EQ(host::Sha256Hex(C.Input), C.Digest) << C.Input.size();
}

}  // namespace
