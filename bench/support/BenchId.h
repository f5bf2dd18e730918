#pragma once
// The digital ID of the signing benchmarks: DIR/id.pfx, password "bench".
// For benchmarks that link the certificate library.

#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"

#include <QString>
#include <cstdio>
#include <functional>

namespace tessivo::bench {

inline const char* const BenchIdPassword = "bench";

// Runs sign with a signer of dir's ID (SHA-256) that is ready for its data;
// its exit code, or 1 when the ID cannot be used (a certificate error is
// written on standard error).
inline int signWithBenchId(const QString& dir, const std::function<int(pdf::TCertSignData&)>& sign)
{
    try {
        pdf::TCertificate id;
        if (!id.LoadFromPFXFile(dir + "/id.pfx", BenchIdPassword))
            return 1;
        pdf::TCertSignData data;
        data.SetCertificate(id.Context);
        if (!data.BeginSigning(1))
            return 1;
        return sign(data);
    } catch (const pdf::ECertError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace tessivo::bench
