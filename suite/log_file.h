// The log file of the suite's log stand-ins (the log manager and the log service).
//
// Where: the folder $KALVUNE_LOG_DIR when it is set and not empty, else $XDG_STATE_HOME/kalvune,
// else $HOME/.local/state/kalvune, else kalvune-logs in the system's temporary folder. The file
// is services.jsonl in that folder, created with mode 0600 (the folder with 0700).
//
// What: one JSON object per line (UTF-8), appended in one write so that lines of concurrent
// writers never interleave. Every record has "time" (UTC, ISO 8601 with milliseconds), "pid" and
// "service" (the ProgID of the stand-in that wrote it); the rest is the stand-in's own. Every text
// that a record carries passes MaskSecrets (platform/automation/secret_mask.h) first.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/automation/text.h"

namespace kalvune::suite {

// The folder and the file described above.
std::filesystem::path LogDirectory();
std::filesystem::path LogFilePath();

// A text for a log record: masked, then UTF-8.
std::string LogText(TextView text);

// Appends `record` as one line, after adding "time", "pid" and "service". False when the folder
// or the file cannot be made or written.
bool AppendLogRecord(TextView service, nlohmann::json record);

}  // namespace kalvune::suite
