#pragma once
// One detached CMS signature (a PKCS#7 signed message without its content)
// over data given piece by piece: the byte ranges of a PDF file around its
// signature value. Used in this order: SetCertificate, BeginSigning, AddData
// (any number of times, the last with the final flag), GetEncodedSignature.
//
// The message carries one signer with the signed attributes that verifiers
// of PDF signatures expect (content type, message digest, signing time and
// the ESS signing-certificate-v2 reference to the signer's certificate), the
// signer's certificate as its only certificate and no revocation lists.
// Data passes through in pieces of at most 1,000,000 bytes, so memory stays
// bounded whatever the size of the file.

#include "pdf/reader/certs/Certificates.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QIODevice;
typedef struct CMS_ContentInfo_st CMS_ContentInfo;

namespace tessivo::pdf {

class TTimeStampClient;

class TCertSignData {
public:
    TCertSignData();
    ~TCertSignData();
    TCertSignData(const TCertSignData&) = delete;
    TCertSignData& operator=(const TCertSignData&) = delete;

    // Keeps the certificate and its open private key. Raises ECertError when
    // the key is not open, or when the certificate's key usage allows
    // neither digital signatures nor non-repudiation (verifiers would reject
    // the signature).
    void SetCertificate(TCertContextPtr certificate);
    // Digest by index: 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512. Opens the
    // message and sets EncodedLength; false with ErrorText set on failure.
    bool BeginSigning(int hashAlgorithm);
    // Feeds count bytes (-1: all that is left) of stream. A QBuffer gives
    // its first count bytes in one update; any other device is read from
    // its position in updates of 1,000,000 bytes, the last of them final
    // when isFinal. Raises ECertError when the device holds fewer bytes than
    // count, a read fails, or the data was already complete.
    void AddData(QIODevice& stream, int64_t count, bool isFinal);
    // The message in DER as upper-case hexadecimal (two digits a byte).
    // With a time-stamp client, the signature value is time-stamped and the
    // checked token added to the signer as its unsigned timeStampToken
    // attribute. False with ErrorText set when the data is incomplete,
    // signing or the time stamp fails ("GetTimeStamp: " and why), or the
    // message does not fit ReservedLength.
    bool GetEncodedSignature(TTimeStampClient* timeStampClient, QString& text);
    // The room the signature may take: EncodedLength, and with a time-stamp
    // client the size of its probe's answer and a margin for a token that
    // comes out a little longer.
    int32_t ReservedLength(const TTimeStampClient* timeStampClient) const;
    static constexpr int32_t TokenMargin = 128;
    // The message in DER, once GetEncodedSignature succeeded.
    const QByteArray& EncodedSignature() const { return encoded_; }

    QString ErrorText;
    // An upper bound of the DER message's length, known after BeginSigning:
    // what sizes the signature placeholder of a PDF file.
    int32_t EncodedLength = 0;
    // What makes this signature weak (a SHA-1 digest, a 1024-bit key).
    QStringList Warnings;

    struct TUpdate {
        int64_t Size;
        bool Final;
    };
    // The updates fed so far, in order.
    const std::vector<TUpdate>& Updates() const { return updates_; }

private:
    void update(const char* data, int64_t size, bool isFinal);
    void closeMessage();
    bool addTimeStamp(TTimeStampClient& client);

    TCertContextPtr certificate_;
    const EVP_MD* digest_ = nullptr;
    CMS_ContentInfo* msg_ = nullptr;
    BIO* dataBio_ = nullptr;
    bool finished_ = false;
    std::vector<TUpdate> updates_;
    QByteArray encoded_;
};

} // namespace tessivo::pdf
