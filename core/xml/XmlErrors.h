#pragma once
// Exceptions of the XML unit. Callers catch them and report in their own
// words; what() holds a short technical reason for logs and the probe.

#include <stdexcept>
#include <string>

namespace tessivo::xml {

// A name with a blank, a value that is not a Boolean, a date that does not convert.
class EXmlException : public std::runtime_error {
public:
    explicit EXmlException(const std::string& reason = {}) : std::runtime_error(reason) {}
};

// Markup that the reader cannot take, a document without a root to write.
class EFilerError : public EXmlException {
public:
    using EXmlException::EXmlException;
};

// Misuse of a codec or buffered stream, an unsupported byte encoding, a short write.
class EStreamError : public EXmlException {
public:
    using EXmlException::EXmlException;
};

} // namespace tessivo::xml
