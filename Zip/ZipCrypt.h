#pragma once
#include <cstddef>
#include <cstdint>

// Traditional PKWARE zip encryption: three keys stirred by the password and by every plain byte.
class ZipCryptKeys {
public:
    explicit ZipCryptKeys(const char* password);

    uint8_t Encrypt(uint8_t plain)
    {
        const uint8_t cipher = plain ^ StreamByte();
        Update(plain);
        return cipher;
    }
    uint8_t Decrypt(uint8_t cipher)
    {
        const uint8_t plain = cipher ^ StreamByte();
        Update(plain);
        return plain;
    }
    void EncryptBuffer(uint8_t* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            data[i] = Encrypt(data[i]);
    }

private:
    uint8_t StreamByte() const
    {
        const uint32_t temp = (key2_ | 2) & 0xFFFF;
        return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
    }
    void Update(uint8_t plain);

    uint32_t key0_ = 0x12345678;
    uint32_t key1_ = 0x23456789;
    uint32_t key2_ = 0x34567890;
};

// Fills `data` from the system's secure random source; false when it fails.
bool SecureRandomBytes(uint8_t* data, size_t length);
