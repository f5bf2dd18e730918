// Every tool window takes its job the way the program's entry relies on:
// ApplyConfig (or SetFiles) on the real window, offscreen, answering false
// for a job it cannot run (no file, a template that is not there), which
// ends the program, and true otherwise.

#include "../support/TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "tools/anonymize/AnonymizeForm.h"
#include "tools/docjs/DocumentJSEditorForm.h"
#include "tools/extractimages/ExtractImagesForm.h"
#include "tools/findduplicates/FindDuplicatesForm.h"
#include "tools/mixtools/MixToolsForm.h"
#include "tools/renamer/RenamerForm.h"
#include "tools/rotate/RotatePagesForm.h"
#include "tools/signing/ui/AddSignatureForm.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Runs a table of jobs through eight tool windows and checks whether each window accepts or
// declines its job. A row holds a callable that builds a fresh form, fills a configuration, hands
// it over and returns the form's answer, so no window exists until the loop at the end calls it.
// The rows share one temporary folder with a tiny PDF and a template file, which have to be
// written before the loop runs. A mismatch is reported with the window and job named in the row.
struct JobCase {
    const char* window;
    const char* job;
    std::function<bool()> take;
    bool expected;
};

TEST(ToolWindowsJob, EachWindowTakesItsJobOrRefusesIt)
{
    ensureApplication();
    const QString dir = testTempDir() + "/jobs";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString pdf = dir + "/a.pdf";
    const QString templ = dir + "/t.tpl";
    // A header and an end marker with no objects between them. The rows that expect true therefore
    // show that a window takes the job, not that it can process this file.
    ASSERT_TRUE(writeFileBytes(pdf, "%PDF-1.4\n%%EOF\n"));
    ASSERT_TRUE(writeFileBytes(templ, "template"));
    // Never written, so a row using this path tests a template that is absent from the disk.
    const QString missing = dir + "/missing.tpl";
    const TBatchFileArray batch{TBatchFile{pdf, nullptr}};

    auto mix = [&](int operation, const QString& files, int fromList) {
        // Captures by copy, because the returned callable runs after mix has returned and its
        // parameters are gone. The rows written with [&] refer to locals of the test body, which
        // are still alive when the loop runs.
        return [=] {
            TMixToolsCfg cfg;
            cfg.Options3.Operation = std::uint8_t(operation);
            cfg.Options3.Package.PackageFromList = std::uint8_t(fromList);
            cfg.Files = files;
            cfg.ShowErrors = 1;
            mixtools::TMixToolsForm form;
            return form.ApplyConfig(cfg);
        };
    };
    // An empty job is not declined everywhere: the renamer takes one, and so does MixTools
    // operation 9 when PackageFromList is 0. The same operation with PackageFromList 1 and no
    // files has to answer false, so that flag alone decides between the two rows.
    const std::vector<JobCase> cases{
        {"renamer", "no file", [] { renamer::TRenamerForm f; return f.ApplyConfig(TRenamerCfg{}, {}); }, true},
        {"renamer", "a file", [&] { renamer::TRenamerForm f; return f.ApplyConfig(TRenamerCfg{}, batch); }, true},
        {"MixTools", "merge, no file", mix(1, QString(), 1), false},
        {"MixTools", "merge, a file", mix(1, pdf, 1), true},
        {"MixTools", "a new package, no file", mix(9, QString(), 0), true},
        {"MixTools", "a package from the list, no file", mix(9, QString(), 1), false},
        {"duplicate finder", "no file", [] { findduplicates::TFindDuplicatesForm f; return f.SetFiles({}); }, false},
        {"duplicate finder", "a file", [&] { findduplicates::TFindDuplicatesForm f; return f.SetFiles(batch); }, true},
        {"add signature", "a template that is not there",
         [&] {
             TAddSignCfg cfg;
             cfg.Files = {pdf};
             cfg.TemplateFile = missing;
             signing::TAddSignatureForm f;
             return f.ApplyConfig(cfg);
         },
         false},
        {"add signature", "a template",
         [&] {
             TAddSignCfg cfg;
             cfg.Files = {pdf};
             cfg.TemplateFile = templ;
             cfg.OutputFolder = dir;
             signing::TAddSignatureForm f;
             return f.ApplyConfig(cfg);
         },
         true},
        {"anonymize", "no file", [] { anonymize::TAnonymizeForm f; return f.ApplyConfig(TAnonymizeCfg{}); }, false},
        {"anonymize", "a file",
         [&] {
             TAnonymizeCfg cfg;
             cfg.Files = {pdf};
             anonymize::TAnonymizeForm f;
             return f.ApplyConfig(cfg);
         },
         true},
        {"rotate", "no file", [] { rotate::TRotatePagesForm f; return f.ApplyConfig(TRotateCfg{}); }, false},
        {"rotate", "a file",
         [&] {
             TRotateCfg cfg;
             cfg.Files = {pdf};
             rotate::TRotatePagesForm f;
             return f.ApplyConfig(cfg);
         },
         true},
        {"document JavaScript", "a template that is not there",
         [&] {
             TDocumentJSCfg cfg;
             cfg.Files = {pdf};
             cfg.TemplateFile = missing;
             docjs::TDocumentJSEditorForm f;
             return f.ApplyConfig(cfg);
         },
         false},
        {"document JavaScript", "a template",
         [&] {
             TDocumentJSCfg cfg;
             cfg.Files = {pdf};
             // Differs from the row before in the template path alone, so the changed answer comes
             // from the file being there.
             cfg.TemplateFile = templ;
             docjs::TDocumentJSEditorForm f;
             return f.ApplyConfig(cfg);
         },
         true},
        {"extract images", "no file",
         [] { extractimages::TExtractImagesForm f; return f.ApplyConfig(TExtractImagesCfg{}); }, false},
        {"extract images", "a file",
         [&] {
             TExtractImagesCfg cfg;
             cfg.Files = {pdf};
             extractimages::TExtractImagesForm f;
             return f.ApplyConfig(cfg);
         },
         true},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one wrong answer does not hide the rows after it. Each
    // form is destroyed when its callable returns, before the next one is built.
    for (const JobCase& c : cases)
        EXPECT_EQ(c.take(), c.expected) << c.window << ", " << c.job;
}

} // namespace
