#pragma once
// Which corpus files a sweep over the corpus takes. The everyday test run
// (scripts/test.sh) sweeps the part of the corpus listed in
// tests/corpus-subset.txt: every kind of file it holds and every file a
// fault was seen on, at a quarter of the whole sweep's cost; a full run
// (scripts/test.sh --full, which sets TESSIVO_FULL_CORPUS=1) sweeps every
// file. A test that goes through the corpus file by file takes its list
// from corpusSweepFiles(), never from the folder itself.

#include "TestSupport.h"

#include <QString>
#include <QStringList>

namespace tessivo::test {

// True in a full run: TESSIVO_FULL_CORPUS is set to anything but "" or "0".
bool fullCorpusRun();

// The path of the list of the everyday part (tests/corpus-subset.txt).
QString corpusSubsetListPath();

// The names listed in the everyday part, in the list's order, without the
// comments; empty when the list cannot be read.
QStringList corpusSubsetNames();

// The names of the qpdf corpus files a sweep takes in this run, in name
// order: every file of the folder that matches nameFilters (wildcards as
// QDir takes them) in a full run, else the listed files that match. Empty
// when the corpus is absent. A listed file missing from the folder is left
// out here; CorpusSubset.EveryListedFileIsInTheCorpus fails on it.
QStringList corpusSweepFiles(const QStringList& nameFilters = {QStringLiteral("*.pdf")});

// The same as paths.
QStringList corpusSweepPaths(const QStringList& nameFilters = {QStringLiteral("*.pdf")});

// The least count a sweep must reach (files judged, pages compared, ...):
// whole when it sweeps the whole corpus, part when it sweeps the listed
// part. Either bound catches a sweep that silently passes most files by;
// part is set from what the listed files give and moves with the list.
int corpusSweepFloor(int whole, int part);

// `qpdf --check` of a corpus file, with its user password (empty for none).
// Several sweeps judge only the files qpdf checks cleanly and ask this of
// the same files: it is asked once (oracleAnswer) and shared.
ProcessResult qpdfCheckOfCorpusFile(const QString& path, const QString& password);

} // namespace tessivo::test
