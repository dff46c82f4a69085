// Verification of signatures made by the real minisign tool, and refusal of every kind of forgery.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "plugins/updater/minisign.hpp"

namespace {

using namespace updater_test;
namespace minisign = shell::minisign;

class MinisignTest : public ::testing::Test {
 protected:
  // Keys and the data file are made once per suite and shared through static pointers, because
  // running minisign for each test would be slow.
  static void SetUpTestSuite() {
    dir = new TempDir;
    signer = new Keys(make_keys(dir->path(), "signer"));
    stranger = new Keys(make_keys(dir->path(), "stranger"));
    data_file = dir->path() / "package.tar.gz";
    // The body is over 300000 bytes, so verification covers a large input rather than a few bytes.
    write_file(data_file, std::string(300000, 'p') + "package body");
  }
  static void TearDownTestSuite() {
    delete signer;
    delete stranger;
    delete dir;
  }

  static std::vector<uint8_t> data() { return bytes_of(data_file); }
  static minisign::PublicKey key_of(const Keys& keys) {
    auto key = minisign::parse_public_key(keys.public_text);
    EXPECT_TRUE(key.has_value()) << key.error().text();
    // A default key lets the test go on to its own assertions after a parse failure has already
    // been recorded.
    return key.value_or(minisign::PublicKey{});
  }

  static inline TempDir* dir;
  static inline Keys* signer;
  static inline Keys* stranger;
  static inline fs::path data_file;
};

TEST_F(MinisignTest, GenuineSignaturesVerifyInBothFormats) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    auto signature = minisign::parse_signature(sign(*signer, data_file, legacy));
    ASSERT_TRUE(signature) << signature.error().text();
    // Non-legacy signing yields the prehashed form, and legacy (-l) yields the plain Ed25519 form.
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:package.tar.gz");
    auto verified = minisign::verify(data(), *signature, key_of(*signer));
    EXPECT_TRUE(verified) << verified.error().text();

    // The same file as settings and manifests carry it: base64 of the whole file, CRLF endings too.
    std::string text = read_file(data_file.string() + ".minisig");
    std::string crlf;
    // Every LF becomes CRLF, checking that the base64 route tolerates Windows line endings.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto from_base64 = minisign::signature_from_base64(base64(crlf));
    ASSERT_TRUE(from_base64) << from_base64.error().text();
    auto key = minisign::public_key_from_base64(signer->pubkey());
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_TRUE(minisign::verify(data(), *from_base64, *key));
  }
}

TEST_F(MinisignTest, ForgeriesAreRefusedWithTheirReason) {
  // Each case: what was done to a genuine signature, and the words the refusal must carry.
  struct Case {
    const char* what;
    bool legacy;
    std::function<void(std::vector<uint8_t>&, std::string& signature_file, std::string& key_file)> forge;
    const char* reason;
  };
  auto flip_byte = [](std::vector<uint8_t>& d, std::string&, std::string&) { d[d.size() / 2] ^= 0x01; };
  auto append_byte = [](std::vector<uint8_t>& d, std::string&, std::string&) { d.push_back(0); };
  auto tamper_comment = [](std::vector<uint8_t>&, std::string& sig, std::string&) {
    auto at = sig.find("timestamp:1700000000");
    // 20 is the length of "timestamp:1700000000", so only the timestamp digits change.
    sig.replace(at, 20, "timestamp:1800000000");
  };
  // A key file that claims the signer's key id but holds another key.
  auto forge_key_id = [](std::vector<uint8_t>&, std::string&, std::string& key) {
    // The key file's second line holds 56 base64 characters, which is 42 bytes: 2 algorithm bytes,
    // an 8-byte key id and the key.
    auto signer_line = key.substr(key.find('\n') + 1, 56);
    auto stranger_text = stranger->public_text;
    auto stranger_line = stranger_text.substr(stranger_text.find('\n') + 1, 56);
    std::string raw = unbase64(stranger_line);
    std::string signer_raw = unbase64(signer_line);
    // Bytes 2 to 9 are the key id, so the stranger's key now carries the signer's id and passes
    // the id check but fails the signature check.
    raw.replace(2, 8, signer_raw.substr(2, 8));
    key = "untrusted comment: forged\n" + base64(raw) + "\n";
  };
  auto other_signer = [](std::vector<uint8_t>&, std::string&, std::string& key) { key = stranger->public_text; };

  std::vector<Case> cases = {
      {"changed byte, prehashed", false, flip_byte, "does not verify"},
      {"changed byte, legacy", true, flip_byte, "does not verify"},
      {"extra byte, prehashed", false, append_byte, "does not verify"},
      {"trusted comment changed", false, tamper_comment, "trusted comment does not verify"},
      {"trusted comment changed, legacy", true, tamper_comment, "trusted comment does not verify"},
      {"another key under the signer's key id", false, forge_key_id, "does not verify"},
      {"verified with another key", false, other_signer, "another key"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = data();
    // Each case signs afresh and copies the key text, so a forgery never carries over into the
    // next case.
    std::string signature_file = sign(*signer, data_file, c.legacy);
    std::string key_file = signer->public_text;
    c.forge(bytes, signature_file, key_file);
    auto signature = minisign::parse_signature(signature_file);
    ASSERT_TRUE(signature) << signature.error().text();
    auto key = minisign::parse_public_key(key_file);
    ASSERT_TRUE(key) << key.error().text();
    auto verified = minisign::verify(bytes, *signature, *key);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().text().find(c.reason), std::string::npos) << verified.error().text();
  }
}

TEST_F(MinisignTest, KeyIdMismatchNamesBothIdsAsMinisignPrintsThem) {
  auto signature = minisign::parse_signature(sign(*stranger, data_file));
  ASSERT_TRUE(signature);
  auto verified = minisign::verify(data(), *signature, key_of(*signer));
  ASSERT_FALSE(verified);
  // minisign writes the key id into the public key file's comment.
  auto id_at = signer->public_text.find("public key ") + 11;
  std::string signer_id = signer->public_text.substr(id_at, signer->public_text.find('\n') - id_at);
  EXPECT_EQ(minisign::key_id_text(key_of(*signer).key_id), signer_id);
  // minisign drops leading zeros.
  EXPECT_EQ(minisign::key_id_text({0x4a, 0xaa, 0x1c, 0x74, 0x89, 0x91, 0x1e, 0x06}), "61E9189741CAA4A");
  EXPECT_NE(verified.error().text().find("expected " + signer_id), std::string::npos) << verified.error().text();
}

TEST_F(MinisignTest, MalformedFilesAreRefusedNotMisread) {
  std::string good_signature = sign(*signer, data_file);
  auto sig = testsupport::lines_of(good_signature);
  auto key = testsupport::lines_of(signer->public_text);
  std::string sig_raw = unbase64(sig[1]);
  // Only the two algorithm bytes are replaced; the key id and signature bytes stay genuine.
  std::string unknown_algorithm = "Xy" + sig_raw.substr(2);

  struct Case {
    const char* what;
    std::string text;
  };
  std::vector<Case> bad_signatures = {
      {"empty", ""},
      {"no trusted comment", sig[0] + "\n" + sig[1] + "\n"},
      {"comment lines swapped", sig[2] + "\n" + sig[1] + "\n" + sig[0] + "\n" + sig[3] + "\n"},
      {"signature not base64", sig[0] + "\n!!!!\n" + sig[2] + "\n" + sig[3] + "\n"},
      {"signature truncated", sig[0] + "\n" + base64(sig_raw.substr(0, 40)) + "\n" + sig[2] + "\n" + sig[3] + "\n"},
      {"unknown algorithm", sig[0] + "\n" + base64(unknown_algorithm) + "\n" + sig[2] + "\n" + sig[3] + "\n"},
      {"global signature short", sig[0] + "\n" + sig[1] + "\n" + sig[2] + "\n" + base64("short") + "\n"},
  };
  for (auto& c : bad_signatures) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(minisign::parse_signature(c.text));
  }
  EXPECT_FALSE(minisign::signature_from_base64("not base64 at all!"));

  std::vector<Case> bad_keys = {
      {"empty", ""},
      {"key line only", key[1] + "\n"},
      {"key not base64", key[0] + "\n%%%\n"},
      {"key truncated", key[0] + "\n" + base64(unbase64(key[1]).substr(0, 20)) + "\n"},
      {"not an Ed25519 key", key[0] + "\n" + base64("Xx" + unbase64(key[1]).substr(2)) + "\n"},
  };
  for (auto& c : bad_keys) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(minisign::parse_public_key(c.text));
  }
  // The bare key line is accepted only by parse_public_key as part of a file;
  // public_key_from_base64 expects base64 of the whole file.
  EXPECT_FALSE(minisign::public_key_from_base64(key[1]));  // the bare key line, not the file
}

}  // namespace
