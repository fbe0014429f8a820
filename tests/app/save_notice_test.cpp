// A save that fails is said in the top band until a save succeeds: the save
// at the target shows no box, so without the notice a run would look saved.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "form_fixture.h"
#include "support/unprivileged_child.h"

namespace marloway::testing {
namespace {

namespace fs = std::filesystem;

class SaveNoticeTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    file = fs::path(folder.path().toStdString()) / "results.csv";
    ChooseFile(QString::fromStdString(file.string()));
    // Workers end before their first request: only the test steps.
    form->Edit5->setText("proxy:none");
    form->Memo1->setPlainText("a");
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty());
  }
  QLabel* Notice() { return form->Band().SaveNotice(); }
  std::string Expected(const std::string& why) {
    return "The results could not be saved: Cannot create file \"" + file.string() + "\". " + why +
           ". The next save tries again. Choose another file with Browse... to save there.";
  }

  QTemporaryDir folder;
  fs::path file;
};

TEST_F(SaveNoticeTest, AFailedSaveAtTheTargetStaysInTheBandUntilASaveSucceeds) {
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));
  fs::create_directory(file);  // the results file's place is taken by a folder
  form->StepProgress(6);
  form->FlushSaves();
  EXPECT_EQ(form->Label14->text(), "6") << "the step stands";
  EXPECT_TRUE(seen.errors.empty()) << "no box while steps keep arriving";
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_EQ(Notice()->text().toStdString(), Expected("Is a directory"));

  // Still failing: the notice stays.
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));

  fs::remove(file);
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));
}

TEST_F(SaveNoticeTest, AFailedPauseShowsItsBoxAndTheNoticeAndAGoodStopClearsIt) {
  fs::create_directory(file);
  PressPauseOrResume(*form);
  form->FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_EQ(Notice()->text().toStdString(), Expected("Is a directory"));

  fs::remove(file);
  PressStop(*form);
  form->FlushSaves();
  EXPECT_EQ(seen.errors.size(), 1u);
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  EXPECT_EQ(form->Band().RunStateLine()->text().toStdString(),
            "Stopped. Results saved to " + file.string() + ".");
}

TEST_F(SaveNoticeTest, AFailedStopSetsTheNoticeAndTheDemoKeepsItsOwnLine) {
  form->ShowDemoNotice("Offline demo");
  QLabel* demo = form->findChild<QLabel*>("DemoNotice");
  ASSERT_NE(demo, nullptr);
  fs::create_directory(file);
  PressStop(*form);
  form->FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_EQ(Notice()->text().toStdString(), Expected("Is a directory"));
  // Behind the notice, the line claims no save.
  EXPECT_EQ(form->Band().RunStateLine()->accessibleDescription(), "Stopped.");
  EXPECT_TRUE(demo->isVisibleTo(form.get()));
  EXPECT_FALSE(Notice()->geometry().intersects(demo->geometry()));
  // The banner, made before it, would cover the demo's line where they met.
  EXPECT_FALSE(demo->geometry().intersects(form->Image1->geometry()));
  EXPECT_GE(demo->geometry().top(), 0);
  // The notice lies in the white band, clear of the banner; a second line
  // reaches just past the band's picture, over the band's own colour, and
  // stops short of the keyword box's label.
  const QRect band = form->Image2->geometry().united(QRect(0, 0, 737, 136));
  EXPECT_TRUE(band.contains(Notice()->geometry()));
  EXPECT_FALSE(Notice()->geometry().intersects(form->Image1->geometry()));
  EXPECT_FALSE(Notice()->geometry().intersects(form->Label1->geometry()));
  EXPECT_TRUE(Notice()->autoFillBackground());
  EXPECT_EQ(Notice()->palette().color(Notice()->backgroundRole()),
            form->palette().color(QPalette::Base));
}

TEST(SaveFailureNoticeTest, SaysWhereTheEarlierResultsAreAfterARewriteInPlace) {
  struct Case {
    std::optional<std::string> earlierResultsIn;
    const char* notice;
  };
  const Case cases[] = {
      {std::nullopt,
       "The results could not be saved: Stream write error. The next save tries again. Choose "
       "another file with Browse... to save there."},
      {"/w/r.csv",
       "The results could not be saved: Stream write error. The last good results are in "
       "\"/w/r.csv\". The next save tries again. Choose another file with Browse... to save "
       "there."},
      {"/w/r.csv~",
       "The results could not be saved: Stream write error. The last good results are in "
       "\"/w/r.csv~\". The next save tries again. Choose another file with Browse... to save "
       "there."},
      {"",
       "The results could not be saved: Stream write error. \"/w/r.csv\" is left part-written. "
       "The next save tries again. Choose another file with Browse... to save there."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveFailureNotice("Stream write error", c.earlierResultsIn, "/w/r.csv").toStdString(),
              c.notice);
  }
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A notice about a path that Browse has replaced is stale and goes; one that
// says where the last good results are stays until a save succeeds.
TEST_F(SaveNoticeTest, ANewPathClearsAStaleNoticeButNotOneThatSaysWhereTheResultsAre) {
  fs::create_directory(file);
  form->StepProgress(6);
  form->FlushSaves();
  ASSERT_TRUE(Notice()->isVisibleTo(form.get()));
  ChooseFile(QString::fromStdString((file.parent_path() / "second.csv").string()));
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));

  // A second link keeps the file from being replaced: it is rewritten in
  // place, under a size limit that the new results pass.
  const fs::path second = file.parent_path() / "second.csv";
  const fs::path link = file.parent_path() / "link.csv";
  std::ofstream(second, std::ios::binary) << "old\r\n";
  fs::create_hard_link(second, link);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  PressPauseOrResume(*form);
  form->FlushSaves();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(Contents(second), "old\r\n") << "the earlier contents are put back";
  const std::string where =
      "The results could not be saved: Stream write error. The last good results are in \"" +
      second.string() +
      "\". The next save tries again. Choose another file with Browse... to save there.";
  EXPECT_EQ(Notice()->text().toStdString(), where);

  ChooseFile(QString::fromStdString((file.parent_path() / "third.csv").string()));
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_EQ(Notice()->text().toStdString(), where);
  PressStop(*form);
  form->FlushSaves();
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));
}

// A file whose folder takes no copy of it is rewritten bare: the band says
// what a crash then could do, next to where the results went. The window
// runs as a user who may not write the folder, in a child of its own.
TEST(RewrittenWithoutCopyTest, PauseAndStopSayAKillCouldLeaveTheFilePartWritten) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const fs::path folder = fs::path(scratch.path().toStdString()) / "read-only";
  fs::create_directory(folder);
  const fs::path file = folder / "results.csv";
  std::ofstream(file, std::ios::binary) << "old\r\n";
  ASSERT_EQ(::chmod(scratch.path().toStdString().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string warning =
      "The results file was rewritten with no copy kept, as its folder cannot be written or the "
      "file cannot be read: a crash while saving could leave it part-written.";
  const int code = RunUnprivileged([&] {
    SeenByUser seen;
    seen.dialogAnswers.push_back(QString::fromStdString(file.string()));
    TForm1 form(TestAddresses(), RecordingSeams(&seen));
    form.show();
    PressBrowse(form);
    form.Edit5->setText("proxy:none");
    form.Memo1->setPlainText("a");
    PressStart(form);
    const QLabel* line = form.Band().RunStateLine();
    const auto says = [&](const std::string& text, int failure) {
      if (line->accessibleDescription().toStdString() == text) return 0;
      std::fprintf(stderr, "the line says: %s\n", qPrintable(line->accessibleDescription()));
      return failure;
    };
    PressPauseOrResume(form);
    if (int failed = says("Paused.", 10)) return failed;
    form.FlushSaves();
    if (int failed = says("Paused. Results saved to " + file.string() + ". " + warning, 11))
      return failed;
    PressStop(form);
    form.FlushSaves();
    if (int failed = says("Stopped. Results saved to " + file.string() + ". " + warning, 12))
      return failed;
    if (BandTextLines(line->text(), line->font()) > kBandLineLines) return 13;
    return seen.errors.empty() ? 0 : 14;
  });
  EXPECT_EQ(code, 0) << DescribeChildExit(code);
  EXPECT_NE(Contents(file), "old\r\n") << "the save went through";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no copy beside it";
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// A file size limit on the program's own output fails the write; it does
// not end the program.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(StartUpTest, ProgramsOutliveAFileSizeLimit) {
  if (kThreadSanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime writes a file of its own before main";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* command : {"marloway", "marloway-demo"}) {
    const std::string program = std::string(MARLOWAY_PROGRAM_DIR "/") + command;
    const std::string output = folder.filePath(command).toStdString();
    const int code = RunInChild([&] {
      const struct rlimit none { 0, 0 };
      if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 3;
      if (!std::freopen(output.c_str(), "w", stdout)) return 4;
      ::execl(program.c_str(), program.c_str(), "--version", static_cast<char*>(nullptr));
      return 5;
    });
    EXPECT_EQ(code, 0) << command << ": " << DescribeChildExit(code);
  }
}

}  // namespace
}  // namespace marloway::testing
