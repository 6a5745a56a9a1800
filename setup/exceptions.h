// The failure objects: every operation reports a problem by raising one of
// these, carrying the message text the user will see.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

// Raised by the registry writer and the registry store.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};
