#pragma once
// Helpers of the metadata tests: outside checkers of XML and RDF output, and
// a capture of the messages the code shows.

#include "TestSupport.h"

#include "core/base/Messages.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace metadata_test {

// One of the process's standard fields, by its index.
inline tessivo::TPDFMetadataField& standard(int index) { return *tessivo::MetadataFields().GetField(index); }

// xmllint --noout accepts the file.
inline void expectXmlWellFormed(const QString& file)
{
    const auto r = tessivo::test::runProcess("xmllint", {"--noout", file});
    EXPECT_EQ(r.exitCode, 0) << "xmllint: " << r.err.toStdString();
}

// rapper reads the file as RDF/XML (looking for the rdf:RDF element) without
// an error or a warning, and finds at least minTriples statements.
inline void expectValidRdf(const QString& file, int minTriples = 1)
{
    const auto r = tessivo::test::runProcess("rapper", {"-i", "rdfxml", "-f", "scanForRDF", "-o", "ntriples", file});
    EXPECT_EQ(r.exitCode, 0) << "rapper: " << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Error")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Warning")) << r.err.toStdString();
    EXPECT_GE(r.out.count('\n'), minTriples) << r.out.toStdString();
}

// Every message shown while the object lives.
struct CapturedMessages {
    QStringList texts;
    CapturedMessages()
    {
        // The handler is asked only when a person could answer; it answers itself.
        qunsetenv("TESSIVO_NONINTERACTIVE");
        tessivo::SetMessageHandler([this](const tessivo::MessageRequest& m) {
            texts << m.text;
            return m.defaultAnswer;
        });
    }
    ~CapturedMessages()
    {
        tessivo::SetMessageHandler({});
        qputenv("TESSIVO_NONINTERACTIVE", "1");
    }
};

} // namespace metadata_test
