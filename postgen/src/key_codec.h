// Public key and signature encodings of the external-signing flow.
//
// A public key arrives as a PEM file (a P-256 SubjectPublicKeyInfo) and a
// signature as the hexadecimal text of its DER ECDSA-Sig-Value; these
// converters turn them into the 64-byte X||Y and r||s forms signature.h uses.
// The decode_* functions only decode and report a distinct result code; the
// get_* functions read/decode, print the matching "[ERROR] ..." line on
// standard output and return true on failure, which the flow turns into its
// exit status. Nothing user-supplied can overrun a buffer: DER texts longer
// than any P-256 signature are refused, and no INTEGER length may point past
// the decoded bytes. Single-threaded use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The standard Base64 alphabet (RFC 4648): A-Z, a-z, 0-9, "+", "/".
extern const std::string base64_chars;

// Clears `bytes` and fills it with the Base64 decoding of `text`. Decoding
// stops at the first "=" or any character outside the alphabet (line breaks
// and blanks included); a final group of 2 or 3 characters gives 1 or 2
// bytes, a single leftover character none. Returns the number of bytes.
int32_t base64_decode(const std::string& text, std::vector<uint8_t>& bytes);

enum class PemResult {
    ok,
    bad_format,   // a PUBLIC KEY marker is missing (or the file cannot be read)
    bad_length,   // the body does not decode to exactly 91 bytes
};

// Decodes PEM text holding a P-256 public key: line feeds and carriage
// returns are dropped, the body between "-----BEGIN PUBLIC KEY-----" and the
// next "-----END PUBLIC KEY-----" must decode to 91 bytes, whose bytes 27..90
// go to `key` (64 bytes). `key` is written only on ok.
PemResult decode_pem_public_key(const std::string& pem_text, uint8_t key[64]);

// Reads the PEM file at `path` and decodes it into `key` (64 bytes). Prints
// "[ERROR] Pem file format" or "[ERROR] Pem file data length" on failure.
// Returns true on failure, false on success.
bool get_pubkey_from_pem(std::string path, uint8_t key[64]);

// Largest DER text accepted, in bytes: every DER P-256 signature fits.
constexpr uint32_t DER_SIGNATURE_MAX_BYTES = 72;

enum class DerSignatureResult {
    ok,
    too_short,       // fewer than 8 bytes of text
    too_long,        // more than DER_SIGNATURE_MAX_BYTES bytes of text
    bad_hex,         // a character pair holds no hexadecimal digit
    bad_format,      // SEQUENCE tag or length, an INTEGER tag, or lengths past the end
    bad_r_length,    // r's length byte is neither 32 nor 33
    bad_s_length,    // s's length byte is neither 32 nor 33
};

// Decodes the hexadecimal text of a DER ECDSA-Sig-Value into `signature`
// (64 bytes, r||s). Each pair of characters is read like strtol base 16 reads
// it and its low 8 bits kept; a trailing odd character is ignored. r and s
// must each be encoded in 32 bytes, or 33 with a leading byte (skipped).
// `signature` may hold partial data when the result is not ok.
DerSignatureResult decode_der_signature(const std::string& hex_text, uint8_t signature[64]);

// The "[ERROR] ..." line (without line feed) that reports `result`; empty for ok.
const char* der_signature_message(DerSignatureResult result);

// decode_der_signature that prints the result's message on failure. Returns
// true on failure (every failure: the flow ends with its signature status),
// false on success.
bool get_signature_from_ASN(std::string hex_text, uint8_t signature[64]);
