#pragma once
// Which files the page was shown: every command on a file the page opened
// sends the identity its opening answered with, and reads nothing but that
// file. A call without one (an older caller) takes the file found at the
// name now.
#include <optional>

#include "commands/call.h"
#include "files/file_stamp.h"

namespace brova::commands {

// "identity": the identity text of the one file of the call.
std::optional<files::FileStamp> shown_identity(const Call& call);

// "identities": an object of path → identity text, for the call's files.
files::ShownStamps shown_identities(const Call& call);

}  // namespace brova::commands
