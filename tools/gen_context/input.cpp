/*
 * Reads the generator's inputs and checks the text placeholders in them, throwing every fault
 * through input_error as an InputError that names the file or key. read_file, and so read_json,
 * and decode_icon each append the absolute path they use to one list, which files_read returns.
 * prepare_texts walks a JSON document and runs substitute_settings and then check_env_placeholders
 * on each string value. base64, check_ascii_host and decode_icon are independent helpers.
 */
#include "input.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <iterator>

namespace gen_context {

namespace {

// Absolute paths in the order they were read; the same file read twice appears twice.
std::vector<fs::path> g_inputs;

bool is_setting_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_env_name_char(char c) { return is_setting_char(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

void input_error(const std::string& where, const std::string& what) { throw InputError(where + ": " + what); }

const std::vector<fs::path>& files_read() { return g_inputs; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) input_error(path.string(), "cannot be read");
  // Recorded only after the open succeeds, because input_error throws first for an unreadable
  // file.
  g_inputs.push_back(fs::absolute(path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json read_json(const fs::path& path) {
  std::string text = read_file(path);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // input_error never returns, so nothing falls off the end of the function here.
    input_error(path.string(), std::string("not valid JSON: ") + e.what());
  }
}

std::string base64(std::string_view bytes) {
  static constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Encodes whole groups of three bytes; writing "i + 2 < size" avoids the unsigned wrap that
  // "size - 2" would cause for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // A tail of 1 byte gives two characters and "==", and a tail of 2 gives three characters and
  // "=". For example, 5 bytes leave i = 3 and rest = 2, which gives 4 + 3 characters plus one "=".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string substitute_settings(const std::string& text, const Options& opts, const std::string& where) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find('@', pos);
    if (at == std::string::npos) break;
    size_t end = at + 1;
    while (end < text.size() && is_setting_char(text[end])) ++end;
    // A placeholder needs a closing '@', a non-empty name and a first character that is not a
    // digit. Otherwise only the '@' is copied and scanning resumes after it. So "x@@y" stays as it
    // is, and in "@A@B@" the closing '@' of A is consumed, which leaves "B@" literal.
    if (end < text.size() && text[end] == '@' && end > at + 1 && !(text[at + 1] >= '0' && text[at + 1] <= '9')) {
      std::string name = text.substr(at + 1, end - at - 1);
      auto it = opts.defines.find(name);
      // An unknown name is an error and is never left in the text.
      if (it == opts.defines.end()) input_error(where, "no build setting named " + name + " (in \"" + text + "\")");
      out.append(text, pos, at - pos);
      out += it->second;
      pos = end + 1;
    } else {
      out.append(text, pos, at + 1 - pos);
      pos = at + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool check_env_placeholders(const std::string& text, const Options& opts, const std::string& where) {
  bool any = false;
  for (size_t pos = text.find("${env:"); pos != std::string::npos; pos = text.find("${env:", pos)) {
    if (!opts.allow_env)
      input_error(where, "\"" + text + "\" asks for an environment variable; only test configurations may (ALLOW_ENV)");
    size_t name_start = pos + 6, end = name_start;
    while (end < text.size() && is_env_name_char(text[end])) ++end;
    if (end == name_start || (text[name_start] >= '0' && text[name_start] <= '9'))
      input_error(where, "\"" + text + "\": ${env:...} needs a variable name");
    // A fallback runs to the first '}', so it cannot itself contain '}'.
    if (text.compare(end, 2, ":-") == 0) end = text.find('}', end);
    // Without a fallback, the name must be followed at once by '}'. "${env:A-B}" fails here
    // because '-' ends the name.
    if (end == std::string::npos || end >= text.size() || text[end] != '}')
      input_error(where, "\"" + text + "\": unterminated ${env:...}");
    any = true;
    pos = end + 1;
  }
  return any;
}

// Settings are substituted first, so an environment placeholder that comes from a setting's value
// is checked too. Object keys and non-text values are left unchanged.
void prepare_texts(Json& value, const Options& opts, const std::string& where) {
  if (value.is_string()) {
    std::string text = substitute_settings(value.get<std::string>(), opts, where);
    check_env_placeholders(text, opts, where);
    value = text;
  } else if (value.is_structured()) {
    for (auto& item : value) prepare_texts(item, opts, where);
  }
}

void check_ascii_host(const std::string& text, const std::string& where) {
  if (text.find("${env:") != std::string::npos) return;
  size_t separator = text.find("://");
  if (separator == std::string::npos) return;  // the parser at start-up names the fault
  size_t start = separator + 3;
  // The authority runs to the first '/', '?', '#' or backslash, or to the end of the text when
  // there is none. A '%' is rejected as well, so a percent-encoded non-ASCII host is also caught.
  std::string authority = text.substr(start, text.find_first_of("/?#\\", start) - start);
  for (unsigned char c : authority)
    if (c >= 0x80 || c == '%')
      input_error(where, "\"" + text + "\": write the host in ASCII (an international domain name in its xn-- form)");
}

std::vector<uint8_t> decode_icon(const fs::path& path) {
  // The path is recorded before decoding, so it is listed even when the decode fails.
  g_inputs.push_back(fs::absolute(path));
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!loaded) {
    std::string message = error ? error->message : "cannot be decoded";
    if (error) g_error_free(error);
    input_error(path.string(), message);
  }
  // The copy always has an alpha channel, and FALSE makes no colour transparent, so each pixel is
  // 4 bytes when there are 8 bits a sample.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    input_error(path.string(), "the default window icon must be a 32 by 32 image with 8 bits a sample, not " +
                                   std::to_string(width) + " by " + std::to_string(height));
  }
  std::vector<uint8_t> rgba;
  rgba.reserve(32 * 32 * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // A row stride can include padding past 32 × 4 bytes, so only 128 bytes of each row are copied,
  // giving 4096 bytes in all.
  for (int y = 0; y < 32; ++y) rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
  g_object_unref(pixbuf);
  return rgba;
}

}  // namespace gen_context
