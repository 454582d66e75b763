/*
 * Makes a key pair in the constructor and hands out the raw 32-byte public key and raw 64-byte
 * signatures, so a test can check code that verifies them.
 */
#pragma once
// A fresh Ed25519 key pair that signs like a release server does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* made = nullptr;
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &made), 1);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(made);
  }

  std::string publicKey() const {
    std::string raw(32, '\0');
    size_t length = raw.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length), 1);
    return raw;
  }

  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t length = sig.size();
    // No digest is named: Ed25519 does its own hashing, and OpenSSL signs with it just in the
    // one-shot call below.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &length,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(ctx);
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};
