// The files ombrine-cli reads and writes, and its standard streams, through
// the platform (file_io_posix.cpp, file_io_win.cpp; the write policy's use,
// file_io.cpp, is portable). File names are UTF-8
// (UTF-16 at the Windows calls); contents are bytes, passed on unchanged.
// Every failure raises Exception "cannot read PATH: <cause>" or "cannot write
// PATH: <cause>", the cause in the system's words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// Raises unless Path is a regular file this process may open for reading: a
// folder, a device, a pipe or a socket is "not a regular file" (and is never
// read from, so a pipe does not block).
void RequireRegularFile(const std::string& Path);

// The whole of the regular file Path. More than MaxBytes (a file that keeps
// growing too) raises "cannot read PATH: it is larger than N MiB (M bytes),
// the most <What> may hold" instead of filling the memory.
std::string ReadWholeFile(const std::string& Path, size_t MaxBytes, const std::string& What);

// Raises "will not write TARGET: it is PATH, which this command reads" when
// Target is one of the files in Needed, by the files' identity (a link or
// another name of the same file counts); nothing when Target does not exist.
void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed);

// Writes Path whole or not at all: a new file beside it, forced to disk, then
// moved over it in one step, forced to disk as well. Only a regular file or
// nothing may be at Path, before and right before the move: anything else (a
// link, a folder, a device, a pipe, a socket; on Windows a reparse point)
// raises "will not write PATH: it is <what>, not a regular file; nothing was
// written", and the temporary file is removed on every failure. A replaced
// file keeps its mode (and, run as root, its owner); a new one gets 0666
// less the umask. The policy is every writer's (file_write.h).
void WriteFileDurably(const std::string& Path, const std::string& Bytes);

// The system's text for an error code of the file calls (errno off Windows,
// the last error on Windows).
std::string SystemError(int Code);

// Standard output and error pass bytes unchanged: a Windows program would
// otherwise turn each line feed into CR LF (a registry file written to "-"
// would change on the way).
void UseBinaryStandardStreams();

// The program's arguments, the program name left out, as UTF-8.
std::vector<std::string> ProgramArguments(int Argc, char** Argv);

// A key named on the command line as the registry access takes it (UTF-8):
// on Windows the arguments are UTF-8 already; elsewhere they are ANSI bytes,
// as the store's names are.
std::string RegistryText(const std::string& Argument);

}  // namespace host
