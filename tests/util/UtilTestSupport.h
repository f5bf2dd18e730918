#pragma once
// Readable failure messages for Qt strings in these tests, and a TZ setting
// held for one scope.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toPercentEncoding(" !#$&'()*+,-./:;<=>?@[]^_`{|}~").toStdString() << '"';
}

namespace tessivo::test {

// A name in the test's own folder.
inline QString work(const QString& name = QString())
{
    return testTempDir() + QLatin1Char('/') + name;
}

// Sets TZ for the lifetime of the object and puts the old value (or its
// absence) back afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

} // namespace tessivo::test
