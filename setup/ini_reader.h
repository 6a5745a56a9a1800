// The INI reader the setup object reads network configuration files through.
#pragma once

#include <memory>
#include <string>
#include <vector>

// An ordered list of texts; appending keeps order and allows repeats.
using TStringList = std::vector<std::string>;

// One reader stands for one file name. Making a reader reads nothing and
// cannot fail; a missing or unreadable file reads as empty.
class IniReader {
 public:
  virtual ~IniReader() = default;

  // The entry's whole value, or Default when the section or the identifier is
  // absent or the file does not exist.
  virtual std::string ReadValue(const std::string& Section, const std::string& Identifier,
                                const std::string& Default) = 0;

  // Empties List, then appends every section name in file order, each whole,
  // as the profile function lists them.
  virtual void ListSections(TStringList& List) = 0;

  // Empties List, then appends the identifiers of Section in file order, each
  // whole.
  virtual void ListIdentifiers(const std::string& Section, TStringList& List) = 0;

  // For each identifier of Section, reads its value with ReadValue(Section,
  // Identifier, "") and stores "identifier=value" in List: a line of List with
  // the same identifier (ASCII case ignored) is replaced, otherwise the line is
  // appended; an empty value removes a matching line instead. List is not
  // emptied first. A reader may override this to answer the whole listing
  // from one look at the file.
  virtual void ListSectionValues(const std::string& Section, TStringList& List);
};
