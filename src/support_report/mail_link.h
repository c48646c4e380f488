#pragma once
// The mail hand-off of the support report: a mailto: link to the support
// mailbox with a subject and a body, opened by the desktop's mail handler.
#include <string>
#include <string_view>

#include "core/result.h"

namespace brova::support_report {

// The support mailbox (also the answer of report_email).
inline constexpr std::string_view kSupportEmail = "soporte@brova.app";

// One field of a mailto: link: line breaks made CRLF (a CRLF stays one
// break), then every byte but A-Z a-z 0-9 - . _ ~ percent-encoded with
// upper-case hexadecimal digits.
std::string mailto_encode(std::string_view text);

// "mailto:{address}?subject={subject}&body={body}", the address unchanged.
std::string support_mailto(std::string_view address, std::string_view subject, std::string_view body);

inline constexpr std::string_view kNoMailApp = "ui.settings.report.no_mail_app";

// Opens the link to the support mailbox with the desktop's mail handler (one
// argument, no shell). Fails with "ui.settings.report.no_mail_app" when no
// handler takes it.
Status<> report_mail(std::string_view subject, std::string_view body);

}  // namespace brova::support_report
