// A save that fails is said in the top band until a save succeeds: the save
// at the target shows no box, so without the notice a run would look saved.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "form_fixture.h"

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
    form->Button1Click();
    ASSERT_TRUE(seen.messages.empty());
  }
  QLabel* Notice() { return form->Band().SaveNotice(); }
  std::string Expected(const std::string& why) {
    return "The results could not be saved: Cannot create file \"" + file.string() + "\". " +
           why + ". The next save tries again.";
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
  form->Button2Click();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_EQ(Notice()->text().toStdString(), Expected("Is a directory"));

  fs::remove(file);
  form->Button4Click();
  EXPECT_EQ(seen.errors.size(), 1u);
  EXPECT_FALSE(Notice()->isVisibleTo(form.get()));
}

TEST_F(SaveNoticeTest, AFailedStopSetsTheNoticeAndTheDemoKeepsItsOwnLine) {
  form->ShowDemoNotice("Offline demo");
  QLabel* demo = form->findChild<QLabel*>("DemoNotice");
  ASSERT_NE(demo, nullptr);
  fs::create_directory(file);
  form->Button4Click();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_TRUE(Notice()->isVisibleTo(form.get()));
  EXPECT_TRUE(demo->isVisibleTo(form.get()));
  EXPECT_FALSE(Notice()->geometry().intersects(demo->geometry()));
  // The notice lies in the white band, clear of the banner.
  EXPECT_TRUE(form->Image2->geometry().contains(Notice()->geometry()));
  EXPECT_FALSE(Notice()->geometry().intersects(form->Image1->geometry()));
}

}  // namespace
}  // namespace marloway::testing
