// minisign public keys and signatures, verified with libsodium's Ed25519 and BLAKE2b-512.
//
// Public-key file: an "untrusted comment:" line, then base64 of "Ed" + key id (8) + key (32).
// Signature file:  an "untrusted comment:" line; base64 of "ED" (prehashed: the signature covers
// the BLAKE2b-512 hash of the file) or legacy "Ed" (the raw file) + key id (8) + signature (64);
// a "trusted comment:" line; base64 of the global signature (64), which covers the signature
// bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file.
Result<PublicKey> parse_public_key(std::string_view file_text);
// Base64 of a public-key file, as the updater's settings carry it.
Result<PublicKey> public_key_from_base64(std::string_view encoded_file);

// The text of a signature file.
Result<Signature> parse_signature(std::string_view file_text);
// Base64 of a signature file, as an update manifest carries it.
Result<Signature> signature_from_base64(std::string_view encoded_file);

// Succeeds only when `data` carries a valid signature by `key` and the trusted comment is intact.
// Any thread.
Result<void> verify(std::span<const uint8_t> data, const Signature& signature, const PublicKey& key);

// A key id as minisign prints it: the id read as a little-endian number, in upper-case hex
// without leading zeros.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace shell::minisign
