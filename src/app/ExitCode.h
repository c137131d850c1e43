#pragma once
// The process exit codes, one per outcome of a run. The extractor uses 0-3 and 6-11; sorvel and
// sorvel mount give each code one meaning, 4, 5 and 12 their own.

namespace sorvel::ExitCode {

inline constexpr int Success = 0;  // also: the help shown on request
inline constexpr int ArgumentCount = 1;
inline constexpr int PathResolve = 2;          // the extractor: a path could not be made absolute
inline constexpr int Usage = 1;                // sorvel and sorvel mount: the command line is wrong
inline constexpr int NotFound = 2;             // sorvel: an item named is not in the archive
inline constexpr int ArchiveMissing = 3;       // also: the archive's status could not be learned
inline constexpr int PasswordUnavailable = 4;  // sorvel: no password could be had, or it cannot be used
inline constexpr int OutputFailed = 5;  // sorvel: the output folder or file could not be made, or output not written
inline constexpr int MountFailed = 12;  // sorvel mount: the mount point refused, or mounting failed
inline constexpr int FormatError = 6;
inline constexpr int UnknownVersion = 7;
inline constexpr int UnsupportedAuth = 8;
inline constexpr int IncorrectPassword = 9;
inline constexpr int CannotOpen = 10;
inline constexpr int ExtractedWithErrors = 11;

}  // namespace sorvel::ExitCode
