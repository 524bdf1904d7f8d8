/*
 * Seals secrets into prefixed base64 text with libsodium's secretbox, opens them again, and
 * manages the 32-byte keys for both. The sealed form is the prefix followed by the base64 of
 * nonce, MAC and ciphertext, so seal and unseal must agree on that layout. FileKeys looks for a
 * key in the keyring and in the key file, makes one only when neither has it, and keeps the result
 * for later calls under one mutex. Sealing uses a single preferred key, while opening is offered
 * each key that was found.
 */
#include "corvane-credentials/sealing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <sodium.h>

#include "corvane-credentials/file_io.hpp"

namespace corvane::credentials {
namespace {

// sodium_init returns 0 the first time, 1 when already initialized and -1 on failure, hence the
// test for >= 0. The static runs it once even with several threads, and a failure is remembered,
// so later calls throw too.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialized");
}

constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

}  // namespace

SealingKey::SealingKey() {
    ensure_sodium();
    randombytes_buf(bytes_.data(), bytes_.size());
}

// The length is checked first because memcpy reads exactly bytes_.size() bytes from the view.
SealingKey::SealingKey(std::string_view bytes) {
    if (bytes.size() != bytes_.size()) throw std::invalid_argument("a sealing key is 32 bytes");
    std::memcpy(bytes_.data(), bytes.data(), bytes_.size());
}

// sodium_memzero is not optimized away, as a plain memset before destruction could be.
SealingKey::~SealingKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

// substr shortens the count to what is there, so text shorter than the prefix compares unequal
// instead of throwing.
bool is_sealed(std::string_view stored) noexcept { return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

// A new random nonce per call makes two seals of the same text differ. For 5 plain bytes the box
// is 24 + 16 + 5 = 45 bytes, which gives 60 base64 characters, and b64 is 61 with the terminator.
std::string seal(const SealingKey& key, std::string_view plain) {
    ensure_sodium();
    std::vector<unsigned char> box(kNonceBytes + kMacBytes + plain.size());
    randombytes_buf(box.data(), kNonceBytes);
    crypto_secretbox_easy(box.data() + kNonceBytes, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          box.data(), key.data());
    std::string out(kSealedPrefix);
    const std::size_t b64 = sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string encoded(b64, '\0');
    sodium_bin2base64(encoded.data(), b64, box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(b64 - 1);  // the terminating zero
    out += encoded;
    return out;
}

// Gives nullopt alike for a missing prefix, bad base64, a box too short for nonce and MAC, and a
// failed authentication, so a caller cannot tell a wrong key from altered data.
std::optional<Secret> unseal(const SealingKey& key, std::string_view stored) {
    ensure_sodium();
    if (!is_sealed(stored)) return std::nullopt;
    const std::string_view encoded = stored.substr(kSealedPrefix.size());
    if (encoded.empty()) return std::nullopt;
    // Base64 text is longer than what it decodes to, so its own length is enough room.
    std::vector<unsigned char> box(encoded.size());
    std::size_t box_size = 0;
    // With no end pointer passed, libsodium also rejects text that has characters left after the
    // base64.
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &box_size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        box_size < kNonceBytes + kMacBytes) {
        return std::nullopt;
    }
    Secret plain = Secret::of_size(box_size - kNonceBytes - kMacBytes);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data() + kNonceBytes,
                                   box_size - kNonceBytes, box.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

FileKeys::FileKeys(std::filesystem::path key_file, std::shared_ptr<Keyring> keyring)
    : key_file_(std::move(key_file)), keyring_(std::move(keyring)) {}

// The folder of the key file is the lookup attribute, so each folder has its own key in the
// keyring.
KeyringItem FileKeys::keyring_item() const {
    KeyringItem item;
    item.schema = ItemSchema::FileKey;
    item.attributes = {{"folder", key_file_.parent_path().string()}};
    item.label = fmt::format("Corvane Studio credential file key ({})", key_file_.parent_path().string());
    return item;
}

// The caller must hold mutex_. Errors return before loaded_ is set, so the next call tries again.
quenza::Result<void, std::string> FileKeys::load_locked() {
    if (loaded_) return {};
    auto in_keyring = keyring_->get(keyring_item());
    // True also when the keyring works but has no such item; only then is a new key offered to it.
    const bool keyring_answers = in_keyring.ok();
    if (in_keyring.ok() && in_keyring.value()) {
        if (in_keyring.value()->size() != kSealingKeyBytes) {
            return quenza::make_err(std::string("The credential key in the Secret Service is damaged"));
        }
        keyring_key_ = std::make_shared<const SealingKey>(in_keyring.value()->view());
    }
    struct stat st {};
    if (::stat(key_file_.c_str(), &st) == 0) {
        auto bytes = read_whole_file(key_file_);
        if (!bytes) return quenza::make_err(fmt::format("Cannot read the credential key file: {}", bytes.error()));
        const bool intact = bytes.value().size() == kSealingKeyBytes;
        if (intact) file_key_ = std::make_shared<const SealingKey>(bytes.value());
        // Wiped before the intact check returns, so the raw bytes are cleared on both paths.
        wipe(bytes.value());
        if (!intact) {
            return quenza::make_err(
                fmt::format("The credential key file {} is damaged (it must hold 32 bytes)", key_file_.string()));
        }
    }
    if (!keyring_key_ && !file_key_) {
        auto fresh = std::make_shared<const SealingKey>();
        bool kept = false;
        if (keyring_answers) kept = keyring_->set(keyring_item(), Secret(fresh->view())).ok();
        if (kept) {
            keyring_key_ = fresh;
        } else {
            if (auto made = create_private_dirs(key_file_.parent_path()); !made) return made;
            if (auto written = atomic_write(key_file_, fresh->view()); !written) {
                return quenza::make_err(fmt::format("Cannot write the credential key file: {}", written.error()));
            }
            file_key_ = fresh;
        }
    }
    loaded_ = true;
    return {};
}

// The keyring's key wins when both exist; load_locked leaves at least one set on success.
quenza::Result<std::shared_ptr<const SealingKey>, std::string> FileKeys::sealing_key() {
    std::lock_guard lock(mutex_);
    if (auto loaded = load_locked(); !loaded) return quenza::make_err(std::move(loaded).error());
    return keyring_key_ ? keyring_key_ : file_key_;
}

quenza::Result<std::vector<std::shared_ptr<const SealingKey>>, std::string> FileKeys::opening_keys() {
    std::lock_guard lock(mutex_);
    if (auto loaded = load_locked(); !loaded) return quenza::make_err(std::move(loaded).error());
    std::vector<std::shared_ptr<const SealingKey>> keys;
    if (keyring_key_) keys.push_back(keyring_key_);
    if (file_key_) keys.push_back(file_key_);
    return keys;
}

}  // namespace corvane::credentials
