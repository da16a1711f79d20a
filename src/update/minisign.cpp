// minisign signature checking with libsodium: Ed25519 over the BLAKE2b-512 hash of the file.
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "update/check.h"

namespace tarnovel::update {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t keyIdBytes = 8;

// The decoded key line: the two letters "Ed", the 8-byte key id and the 32-byte Ed25519 key, 42
// bytes together.
struct PublicKey {
    std::array<unsigned char, keyIdBytes> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    std::string algorithm;  // "ED": prehashed; "Ed": the legacy form over the whole file
    std::array<unsigned char, keyIdBytes> keyId;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trustedComment;
    // Covers the bytes of signature followed by the trusted comment, which ties the comment to
    // this one file signature.
    std::array<unsigned char, crypto_sign_BYTES> globalSignature;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

std::optional<Bytes> base64(std::string_view text) {
    if (text.empty()) return std::nullopt;  // nothing to decode (and the library takes no empty buffer)
    // Decoded data is about three quarters of the text's length, so a buffer of the text's size is
    // always large enough; n then gives the real length.
    Bytes out(text.size());
    size_t n = 0;
    // No characters are set to be ignored and no end pointer is passed, so a stray character
    // anywhere makes the decoding fail instead of giving a shortened result.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

// The lines are views into text, so the text must outlive them. A line break at the very end adds
// no empty line: "a", break, "b", break gives two lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Files with Windows line ends work too. For the trusted comment this matters, as a
        // leftover carriage return would change the bytes that the global signature is checked
        // over.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result<PublicKey> parseKey(std::string_view text) {
    // The key line is the last line that is not the file's comment.
    std::string_view line;
    for (std::string_view l : lines(text)) {
        l = trim(l);
        // 18 is the length of the prefix. A bare key line and a whole key file both work, because
        // comment and blank lines are passed over.
        if (!l.empty() && l.substr(0, 18) != "untrusted comment:") line = l;
    }
    if (line.empty()) return Error{"no update key is configured"};
    const auto raw = base64(line);
    // The size is tested before the first two bytes are read, so a short key cannot be indexed
    // past its end.
    if (!raw || raw->size() != 2 + keyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return Error{"the configured update key is not a minisign public key"};
    PublicKey k;
    std::memcpy(k.id.data(), raw->data() + 2, keyIdBytes);
    std::memcpy(k.key.data(), raw->data() + 2 + keyIdBytes, k.key.size());
    return k;
}

Result<Signature> parseSignature(std::string_view text) {
    const Error malformed{"the signature file is malformed"};
    const auto l = lines(text);
    if (l.size() < 4 || l[0].substr(0, 18) != "untrusted comment:") return malformed;
    constexpr std::string_view trustedPrefix = "trusted comment: ";
    if (l[2].substr(0, trustedPrefix.size()) != trustedPrefix) return malformed;
    const auto sig = base64(trim(l[1]));
    const auto global = base64(trim(l[3]));
    Signature s;
    if (!sig || sig->size() != 2 + keyIdBytes + s.signature.size() || !global || global->size() != s.globalSignature.size())
        return malformed;
    s.algorithm.assign(sig->begin(), sig->begin() + 2);
    std::memcpy(s.keyId.data(), sig->data() + 2, keyIdBytes);
    std::memcpy(s.signature.data(), sig->data() + 2 + keyIdBytes, s.signature.size());
    // Kept as it stands, without trimming: the global signature is over these exact bytes.
    s.trustedComment = l[2].substr(trustedPrefix.size());
    std::memcpy(s.globalSignature.data(), global->data(), global->size());
    return s;
}

Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hashFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"the downloaded file cannot be read"};
    crypto_generichash_state state;
    // No key and the largest output size, 64 bytes, which gives the BLAKE2b-512 hash that
    // prehashed signatures are made over.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read comes up short and ends the loop, but its bytes still count: a file of
        // 70000 bytes is hashed as 65536 and then 4464.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // The loop ends on a read error as well as at the end of the file; without this test the hash
    // of a partly read file would be returned.
    if (in.bad()) return Error{"the downloaded file cannot be read"};
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// The value of "version=X" among the trusted comment's blank-separated words; empty when there is none.
std::string_view signedVersion(std::string_view comment) {
    constexpr std::string_view key = "version=";
    while (!comment.empty()) {
        comment = trim(comment);
        const size_t end = comment.find_first_of(" \t");
        const std::string_view word = comment.substr(0, end);
        // The first match wins: "a version=1.2.0 b" gives "1.2.0". A bare "version=" gives an
        // empty text, which check() treats like a missing version.
        if (word.substr(0, key.size()) == key) return word.substr(key.size());
        if (end == std::string_view::npos) break;
        // The blank after the word stays and is trimmed at the start of the next round.
        comment.remove_prefix(end);
    }
    return {};
}

Status check(const std::filesystem::path& file, std::string_view signatureText, std::string_view publicKey,
             std::string_view ownVersion) {
    // sodium_init returns 1 when the library was already started, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) return Error{"the signature library cannot start"};
    const auto key = parseKey(publicKey);
    if (!key) return key.error();
    const auto sig = parseSignature(signatureText);
    if (!sig) return sig.error();
    if (sig->algorithm == "Ed") return Error{"the signature is of the legacy kind that does not hash the file; only prehashed signatures are accepted"};
    if (sig->algorithm != "ED") return Error{"the signature algorithm is unknown"};
    // The id only picks out a wrong key early, with a clearer message; the proof is the signature
    // check further down.
    if (sig->keyId != key->id) return Error{"the file is signed with a different key"};
    const auto hash = hashFile(file);
    if (!hash) return hash.error();
    if (crypto_sign_verify_detached(sig->signature.data(), hash->data(), hash->size(), key->key.data()) != 0)
        return Error{"the signature does not match the file"};
    // Rebuilds the signed message: the 64 signature bytes, then the comment directly behind them.
    std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global += sig->trustedComment;
    if (crypto_sign_verify_detached(sig->globalSignature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key->key.data()) != 0)
        return Error{"the signature of the trusted comment does not match"};
    // The version is read only after the global signature has matched; before that point the
    // comment could be any text.
    const std::string_view version = signedVersion(sig->trustedComment);
    if (version.empty()) return Error{"the trusted comment names no version"};
    // A correctly signed file is still refused when it names the running version or an older one,
    // so an old release cannot be put in as an update.
    if (!isNewerVersion(version, ownVersion))
        return Error{"the signed version " + std::string(version) + " is not newer than " + std::string(ownVersion)};
    return success();
}

}  // namespace

Status verifyRelease(const std::filesystem::path& file, std::string_view signature, std::string_view publicKey,
                     std::string_view ownVersion) {
    auto s = check(file, signature, publicKey, ownVersion);
    // The same opening words that downloadUpdate puts before a signature it could not fetch, so
    // both kinds of failure read alike.
    if (!s) return Error{"the download failed verification: " + s.error().message};
    return s;
}

}  // namespace tarnovel::update
