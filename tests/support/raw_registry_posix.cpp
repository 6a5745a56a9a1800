#include "raw_registry.h"

#include <cstdlib>
#include <stdexcept>

#include "registry/registry_store.h"
#include "setup/ansi_text.h"

namespace testing_support {

namespace {

std::string StoreText(const std::string& Utf8) {
  auto Ansi = ExactAnsiFromUtf8(Utf8);
  if (!Ansi) throw std::runtime_error("the store holds no such name: " + Utf8);
  return std::move(*Ansi);
}

std::string StorePath() {
  const char* Path = std::getenv("OMBRINE_REGISTRY");
  if (!Path) throw std::runtime_error("no test registry: OMBRINE_REGISTRY is not set");
  return Path;
}

}  // namespace

void SetRawValue(const std::string& Key, const std::string& Name, const RawValue& Value) {
  const auto Store = registry::Store::Open(StorePath(), registry::Store::Access::Write);
  const auto Id = Store->CreateKey(StoreText(Key));
  if (!Id) throw std::runtime_error("cannot make the key " + Key);
  Store->SetValue(*Id, StoreText(Name), Value.Type, Value.Bytes);
}

std::optional<RawValue> GetRawValue(const std::string& Key, const std::string& Name) {
  const auto Store = registry::Store::Open(StorePath(), registry::Store::Access::Read);
  const auto Id = Store->FindKey(StoreText(Key));
  if (!Id) return std::nullopt;
  const auto Value = Store->GetValue(*Id, StoreText(Name));
  if (!Value) return std::nullopt;
  return RawValue{Value->Type, Value->Data};
}

}  // namespace testing_support
