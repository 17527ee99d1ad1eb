#pragma once
// The application's own log: "Glimmerly/log.txt" under the per-user data folder, truncated at
// every start, one timestamped line per message, each message echoed to standard output.
#include <filesystem>
#include <fstream>
#include <string>

namespace glimmerly {

// The process-wide log stream; it has no file until initLogFile opens one.
std::ofstream& logStream();

// "<folder>/Glimmerly/log.txt".
std::filesystem::path logFilePath(const std::filesystem::path& folder);

// Creates "<folder>/Glimmerly" when missing (one level) and opens "log.txt" in it on `stream`,
// truncating it. File-system errors of the folder test or creation are thrown. A file that
// cannot be opened, or an empty folder, leaves the stream without a file and reports
// "Failed to initialize log file" on standard error.
void initLogFile(std::ofstream& stream, std::filesystem::path folder);

// The local time as ctime writes it, without the line end ("Tue Dec 15 02:00:00 2026").
std::string logTimestamp();

// Echoes the message to standard output and appends "<timestamp>: <message>" to the file,
// flushed at once. Safe to call from several threads.
void writeLog(std::ofstream& stream, const std::string& message);
// The same on the process-wide log stream.
void writeLog(const std::string& message);
// A line for the process-wide log file only (its caller says it on the terminal itself); nothing
// when no file is open.
void writeLogFileOnly(const std::string& message);

// Closes the stream's file; the stream stays usable without one.
void closeLogFile(std::ofstream& stream);

} // namespace glimmerly
