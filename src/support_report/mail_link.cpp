#include "support_report/mail_link.h"

#include <fmt/format.h>

#include "platform/opener.h"

namespace brova::support_report {
namespace {

bool unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Every line break as CR LF: a CR LF pair or a lone LF. A lone CR is a
// byte like any other.
std::string crlf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // its LF follows
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string mailto_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : crlf_breaks(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string support_mailto(std::string_view address, std::string_view subject, std::string_view body) {
  return fmt::format("mailto:{}?subject={}&body={}", address, mailto_encode(subject), mailto_encode(body));
}

Status<> report_mail(std::string_view subject, std::string_view body) {
  if (!platform::open_uri(support_mailto(kSupportEmail, subject, body))) return err(std::string(kNoMailApp));
  return ok_unit();
}

}  // namespace brova::support_report
