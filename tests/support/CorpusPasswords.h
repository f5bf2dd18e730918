#pragma once
// The passwords of the corpus's encrypted files, as the corpus README lists
// them, for every test that opens those files.

#include <QString>
#include <vector>

namespace tessivo::test {

struct CorpusEncryptedFile {
    const char* name;  // in the qpdf folder of the corpus
    const char* user;  // "" opens with the empty password
    const char* owner; // "" where the README gives none
};

// Every encrypted file of the corpus whose passwords are known, by name.
const std::vector<CorpusEncryptedFile>& corpusEncryptedFiles();

// The encrypted files whose passwords nobody knows: they are refused.
const std::vector<const char*>& corpusFilesWithUnknownPassword();

// The user password of a corpus file by its name; empty for a file that
// opens with the empty password, is not encrypted or is not listed.
QString corpusPassword(const QString& name);

// Corpus files on which poppler's tools run for minutes and gigabytes
// without an end (a form field tree whose every node names its one kid
// twice: two to the power of its depth fields to walk). A test asks
// poppler nothing of them: it would only wait out its bound.
bool popplerNeverEnds(const QString& name);

// Corpus files whose page tree names one page object twice, which every
// reader of the program refuses at once (the peers list the page again).
bool namesAPageTwice(const QString& name);

} // namespace tessivo::test
