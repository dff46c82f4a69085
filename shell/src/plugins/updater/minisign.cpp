/*
 * Parses minisign public-key and signature files, given as text or as base64 of that text, and
 * checks signed data against them with libsodium. Each parser splits the text into lines,
 * base64-decodes the key or signature line, checks its length and two-byte algorithm tag, and
 * copies fixed-width slices into a PublicKey or Signature. verify first requires the key ids to
 * match. It then checks the Ed25519 signature over the data or over its BLAKE2b-512 hash, and
 * finally the global signature over the signature bytes followed by the trusted comment. libsodium
 * is initialised lazily, once, on the first verify.
 */
#include "plugins/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace shell::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// std::call_once keeps initialisation to one attempt across threads; a failed sodium_init is
// remembered, so every later call returns false without retrying.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Splits into lines, accepting "\n" and "\r\n" endings; a missing final line end is fine.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Lines are kept by position, blank ones included, because the parsers index them; a final
    // "\n" adds no empty line, since the text is then empty and the loop ends.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // Three bytes for every four characters plus slack for a partial group; 56 characters reserve 45
  // bytes, and the vector is trimmed to the decoded length below.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Spaces, tabs and line ends are skipped. Passing `end` makes libsodium stop at the first
  // character it cannot use instead of failing, so comparing it with the input's end rejects
  // trailing garbage.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  uint64_t value = 0;
  // Byte 0 is the least significant: an id of 01 followed by seven zero bytes reads as 1 and
  // prints "1".
  for (size_t i = 0; i < key_id.size(); ++i) value |= uint64_t(key_id[i]) << (8 * i);
  // Sixteen hex digits at most, plus the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the public key is not a minisign public-key file (an untrusted comment line, then the key)");
  auto raw = base64_decode(lines[1]);
  if (!raw) return fail("the public key's key line is not valid base64");
  // 42 bytes: the "Ed" tag, the 8-byte key id and the 32-byte Ed25519 key.
  if (raw->size() != 2 + 8 + 32) return fail("the public key's key line has the wrong length");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> public_key_from_base64(std::string_view encoded_file) {
  auto file = base64_decode(encoded_file);
  if (!file) return fail("the public key is not valid base64");
  // The decoded bytes are viewed as text only while parse_public_key runs; the key it returns
  // holds copies of them.
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail(
        "the signature is not a minisign signature file (untrusted comment, signature, trusted comment, global "
        "signature)");
  auto raw = base64_decode(lines[1]);
  if (!raw) return fail("the signature line is not valid base64");
  // 74 bytes: the two-byte tag, the 8-byte key id and the 64-byte signature.
  if (raw->size() != 2 + 8 + 64) return fail("the signature line has the wrong length");
  Signature signature;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') signature.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') signature.prehashed = false;
  else return fail("the signature uses an unknown algorithm");
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // The comment is kept without its prefix, which is exactly the text the global signature covers
  // after the signature bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's global signature line is malformed");
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

Result<Signature> signature_from_base64(std::string_view encoded_file) {
  auto file = base64_decode(encoded_file);
  if (!file) return fail("the signature is not valid base64");
  return parse_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<void> verify(std::span<const uint8_t> data, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("the signature cannot be checked: libsodium failed to initialise");
  if (signature.key_id != key.key_id)
    return fail("the package was signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
                key_id_text(key.key_id) + ")");

  int status;
  if (signature.prehashed) {
    // crypto_generichash_BYTES_MAX gives a 64-byte digest, and passing no key makes it plain
    // BLAKE2b-512.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    status = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    status = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (status != 0) return fail("the package's signature does not verify with the configured public key");

  // With the comment "abc", the signed message is 67 bytes: the 64 signature bytes, then the three
  // comment bytes.
  std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify with the configured public key");
  return {};
}

}  // namespace shell::minisign
