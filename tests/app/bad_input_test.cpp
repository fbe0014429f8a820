// What a user sees for input the window cannot use: too many names, thread
// counts that are no count, proxy texts of every broken form, and results
// files that cannot be written.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "form_fixture.h"
#include "support/fake_web.h"
#include "support/fast_seams.h"
#include "support/scratch_folder.h"
#include "support/scripted_server.h"

namespace marloway::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than a failure, so a test that compares two reads must first check that the text holds a row it
// expects.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives `count` different names, one per line, counted from zero: 3 gives "n0\nn1\nn2\n". The last
// line also ends in a newline, and the form must not count the empty rest as a name.
QString NameLines(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QString("n%1\n").arg(i);
  return text;
}

// One fake web serves a whole test, while a test over a table of cases calls NewForm for each row,
// so no text, thread or recorded message carries over from the row before.
class BadInputTest : public FormTest {
 protected:
  // With these defaults a name "p" that gets through shows "Exists" and popularity "7", so any
  // other cell text in a test comes from the bad input and not from the web.
  void SetUp() override {
    web = std::make_unique<FakeWeb>();
    web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetDefault(WebService::kExplorer, FakeWeb::Page(FakeWeb::ExplorerCountPage("7")));
    web->SetDefault(WebService::kSearch,
                    FakeWeb::Page(FakeWeb::SearchPage({web->Addresses().LensPageBase + "p"})));
    NewForm();
  }
  // The form belongs to the base fixture, whose members are destroyed after those of this class.
  // Without the explicit reset the fake web would go first, while threads of the form could still
  // be talking to it.
  void TearDown() override {
    form.reset();
    web.reset();
  }

  // A window on the fake web, lens site only, link popularity on, a results
  // file chosen.
  void NewForm() {
    // The old form goes before `seen` is emptied, because both forms record into the same object
    // and a late report would otherwise count for the new one.
    form.reset();
    seen = {};
    FormSeams seams = RecordingSeams(&seen);
    seams.workers = FastSeams();
    form = std::make_unique<TForm1>(web->Addresses(), std::move(seams));
    form->CheckBox2->setChecked(false);
    form->CheckBox6->setChecked(true);
    ChooseFile(QString::fromStdString((folder_ / "results.csv").string()));
    // Forgets the requests so far, so that a count such as one lens request covers this form
    // alone. The default pages are still served afterwards.
    web->Clear();
  }

  // Waits with the event loop running, which the form needs to take in what its workers report.
  // The target must be above zero, since 0 of 0 would otherwise pass as a finished run before
  // anything started. False means the time ran out.
  bool Completes(int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [this] {
          return form->ProgressTarget() > 0 && form->ProgressPosition() >= form->ProgressTarget();
        },
        timeoutMs);
  }

  // For runs whose progress never moves, where Completes could only time out. Of the WorkThread
  // entries only the first is looked at.
  bool NetworkWorkersEnd(int timeoutMs = 5000) {
    return QTest::qWaitFor(
        [this] {
          return form->MainThread.HasEnded() && form->GoogleThread.HasEnded() &&
                 form->YahooThread.HasEnded() && form->WorkThread(0).HasEnded();
        },
        timeoutMs);
  }

  // Stop comes first so that the threads are told to end before the join blocks on them. The tests
  // rely on the thread count being zero afterwards.
  void StopAndJoin() {
    PressStop(*form);
    form->Threads().JoinAll();
  }

  ScratchFolder folder_{"marloway-bad-input"};
  std::unique_ptr<FakeWeb> web;
};

// One name above the limit, n0 to n10000. The refusal must come before any effect: the name list
// stays empty, Start stays enabled and a message is shown, not an error.
TEST_F(BadInputTest, TenThousandAndOneNamesAreRefusedWithACount) {
  form->Memo1->setPlainText(NameLines(10001));
  PressStart(*form);
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0],
            "The keywords give 10001 names, but one run can check at most 10000 names. "
            "Please remove some keywords or name formats.");
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->NameList.empty());
  EXPECT_EQ(form->Threads().Count(), 0u) << "no thread started, so no request can come";
  EXPECT_TRUE(web->Requests().empty());
}

TEST_F(BadInputTest, ThreadCounts) {
  // The two refusals differ in what they leave behind. A message leaves the form idle, while an
  // error comes when the names are already listed and Start is disabled, so only Stop brings the
  // form back.
  enum class Sees { kRunWithoutWorkers, kRunWithWorkers, kMessage, kError };
  struct Case {
    const char* text;
    Sees sees;
    const char* box;  // the message or error box text
    int workers;
  };
  // A blank before the number is accepted and one after it is not. 302 is the first count above
  // the limit, and -1 acts as 0 instead of being refused.
  const Case cases[] = {
      {"0", Sees::kRunWithoutWorkers, "", 0},
      {"-1", Sees::kRunWithoutWorkers, "", 0},
      {"302", Sees::kMessage, "The number of threads can be at most 301.", 0},
      {"x", Sees::kError, "'x' is not a valid integer value.", 0},
      {" 5", Sees::kRunWithWorkers, "", 5},
      {"5 ", Sees::kError, "'5 ' is not a valid integer value.", 0},
      {"", Sees::kError, "'' is not a valid integer value.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("thread count '") + c.text + "'");
    NewForm();
    form->Edit2->setText(c.text);
    form->Memo1->setPlainText(NameLines(10));
    PressStart(*form);
    switch (c.sees) {
      case Sees::kRunWithoutWorkers:
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(seen.errors.empty());
        EXPECT_FALSE(form->Button1->isEnabled());
        // The search and the explorer still work; no name is checked.
        EXPECT_TRUE(QTest::qWaitFor([this] { return form->GoogleThread.HasEnded(); }, 10000));
        // These runs are awaited by their threads and not by Completes, because unchecked names
        // hold the progress below its target for good.
        EXPECT_TRUE(QTest::qWaitFor([this] { return form->MainThread.HasEnded(); }, 5000));
        EXPECT_TRUE(form->WorkThread(0).IsEmpty());
        EXPECT_TRUE(web->RequestsTo(WebService::kLens).empty());
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 1), "");
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kRankColumn, 1), "1");
        EXPECT_LT(form->ProgressPosition(), form->ProgressTarget()) << "the run cannot complete";
        break;
      case Sees::kRunWithWorkers:
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(seen.errors.empty());
        EXPECT_EQ(form->ThreadCount, c.workers);
        EXPECT_TRUE(Completes());
        // Entries are filled from 0 without gaps: with 5 workers, entry 4 is the last one in use
        // and entry 5 must be empty.
        EXPECT_FALSE(form->WorkThread(c.workers - 1).IsEmpty());
        EXPECT_TRUE(form->WorkThread(c.workers).IsEmpty());
        // Table rows count from 1, so row 10 is the last of the ten names, n9.
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 10), "Exists");
        break;
      case Sees::kMessage:
        ASSERT_EQ(seen.messages.size(), 1u);
        EXPECT_EQ(seen.messages[0], c.box);
        EXPECT_TRUE(seen.errors.empty());
        EXPECT_TRUE(form->Button1->isEnabled());
        EXPECT_EQ(form->Threads().Count(), 0u);
        break;
      case Sees::kError:
        ASSERT_EQ(seen.errors.size(), 1u);
        EXPECT_EQ(seen.errors[0], c.box);
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_FALSE(form->Button1->isEnabled()) << "until Stop";
        EXPECT_EQ(form->Threads().Count(), 0u);
        EXPECT_EQ(form->NameList.size(), 10u) << "the names are listed";
        break;
    }
    // Stop is pressed after refused starts as well, and must leave Start enabled and no threads in
    // each of these cases.
    StopAndJoin();
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_EQ(form->Threads().Count(), 0u);
  }
}

TEST_F(BadInputTest, ProxyTextsOfEveryFormWithEveryType) {
  // Where a proxy would be used, it is one of ours: a loopback port that
  // takes a byte and hangs up, or a loopback port where nothing listens.
  ScriptedServer proxy({{Step::ReadBytes(1), Step::Close()}});
  int closedPort;
  {
    // Takes a port and gives it up at the end of this block, which leaves a number where nothing
    // listens. `proxy` still holds its own port, so the two cannot be the same.
    ScriptedServer gone({});
    closedPort = gone.Port();
  }
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  const std::string port = std::to_string(proxy.Port());

  // Where the traffic should end up: straight to the fake web, nowhere because the workers end
  // first, a failure before any connection, our proxy, or the closed port.
  enum class Goes { kDirect, kNowhere, kNoConnection, kToProxy, kRefused };
  struct Case {
    std::string text;
    int type;  // 0 "SOCKS v4", 1 "SOCKS v5", 2 "HTTP"
    Goes goes;
    std::string popularity;  // what the explorer's failure shows
  };
  // The numbers come from two systems: 11001 is the Winsock code for an unknown host, while 111 is
  // ECONNREFUSED on Linux. The texts must match to the letter, line break included.
  const std::string hostNotFound = "Socket Error # 11001\r\nHost not found.";
  const std::string refused = "Socket Error # 111\r\nConnection refused.";
  const std::string closedEarly = "Connection Closed Gracefully.";
  std::vector<Case> cases;
  // Ten texts for each of the three types, so thirty runs.
  for (int type : {0, 1, 2}) {
    cases.push_back({"", type, Goes::kDirect, "7"});
    // The port part is no integer text: every worker ends before a request.
    for (const char* text : {" ", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:1:2"}) {
      cases.push_back({text, type, Goes::kNowhere, ""});
    }
    // No host: HTTP goes direct, SOCKS fails without connecting anywhere.
    for (const std::string& text : {":" + port, port}) {
      cases.push_back({text, type, type == 2 ? Goes::kDirect : Goes::kNoConnection,
                       type == 2 ? "7" : hostNotFound});
    }
    cases.push_back(
        {at, type, Goes::kToProxy, type == 1 ? "Socks server did not respond." : closedEarly});
    cases.push_back({closed, type, Goes::kRefused, refused});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE("proxy '" + c.text + "', type " + std::to_string(c.type));
    NewForm();
    // All cases share one proxy whose count keeps growing, so only the difference from here on
    // belongs to this case.
    const int proxyConnectionsBefore = proxy.Connections();
    form->Edit5->setText(QString::fromStdString(c.text));
    form->ComboBox1->setCurrentIndex(c.type);
    form->Memo1->setPlainText("p");
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty());
    ASSERT_TRUE(seen.errors.empty()) << "a proxy text is never checked at Start";

    switch (c.goes) {
      case Goes::kDirect:
        EXPECT_TRUE(Completes());
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 1), "Exists");
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kRankColumn, 1), "1");
        EXPECT_EQ(web->RequestsTo(WebService::kLens).size(), 1u);
        EXPECT_EQ(proxy.Connections() - proxyConnectionsBefore, 0);
        break;
      case Goes::kNowhere:
        EXPECT_TRUE(NetworkWorkersEnd()) << "each worker ends by itself";
        EXPECT_EQ(form->ProgressPosition(), 0);
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 1), "");
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kRankColumn, 1), "");
        EXPECT_TRUE(web->Requests().empty());
        EXPECT_EQ(proxy.Connections() - proxyConnectionsBefore, 0);
        break;
      case Goes::kNoConnection:
      case Goes::kToProxy:
      case Goes::kRefused:
        // A failed check still counts as progress, so these runs reach their target, unlike those
        // with a bad port.
        EXPECT_TRUE(Completes());
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 1), "Error");
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kLinkColumn, 1), "Timeout");
        EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kRankColumn, 1), "Timeout");
        EXPECT_TRUE(web->Requests().empty()) << "nothing goes round the proxy";
        if (c.goes == Goes::kToProxy) {
          // The availability worker, the search and the explorer's try and retry.
          EXPECT_EQ(proxy.Connections() - proxyConnectionsBefore, 4);
        } else {
          // The refused attempts go to the closed port, so our proxy must see none of them.
          EXPECT_EQ(proxy.Connections() - proxyConnectionsBefore, 0);
        }
        break;
    }
    EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kPopularityColumn, 1), c.popularity);
    StopAndJoin();
    EXPECT_EQ(form->Threads().Count(), 0u);
  }
}

// A good results file first, then a save that cannot be made: the user sees
// the same error box at Pause and at Stop, and the good file is kept whole.
TEST_F(BadInputTest, ResultsFilesThatCannotBeWritten) {
  struct Case {
    const char* what;
    // Makes the failure; returns the path to choose, or the good file's own.
    std::function<fs::path(const fs::path& good)> prepare;
    std::function<std::string(const std::string& chosen)> box;
    bool sizeLimit;  // saves run under a file size limit, as on a full disk
    bool bindsOnlyNonRoot;
  };
  auto cannotCreate = [](const char* why) {
    return [why](const std::string& p) { return "Cannot create file \"" + p + "\". " + why + "."; };
  };
  const Case cases[] = {
      {"a missing folder", [this](const fs::path&) { return folder_ / "missing" / "r.csv"; },
       cannotCreate("No such file or directory"), false, false},
      {"a new file in a read-only folder",
       [](const fs::path& good) {
         fs::permissions(good.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         return good.parent_path() / "new.csv";
       },
       cannotCreate("Permission denied"), false, true},
      {"a full disk on the same file", [](const fs::path& good) { return good; },
       [](const std::string&) { return std::string("Stream write error."); }, true, false},
      {"a link to /dev/full",
       [this](const fs::path&) {
         fs::create_symlink("/dev/full", folder_ / "full.csv");
         return folder_ / "full.csv";
       },
       [](const std::string&) { return std::string("Stream write error."); }, false, false},
      {"a pipe nobody reads",
       [this](const fs::path&) {
         ::mkfifo((folder_ / "pipe.csv").c_str(), 0600);
         return folder_ / "pipe.csv";
       },
       cannotCreate("No such device or address"), false, false},
      {"a folder",
       [this](const fs::path&) {
         fs::create_directory(folder_ / "folder.csv");
         return folder_ / "folder.csv";
       },
       cannotCreate("Is a directory"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bindsOnlyNonRoot && ::geteuid() == 0) {
      std::printf("[ skipped ] %s: folder permissions do not bind root\n", c.what);
      continue;
    }
    NewForm();
    const fs::path good = folder_ / "good" / "results.csv";
    fs::create_directories(good.parent_path());
    ChooseFile(QString::fromStdString(good.string()));
    form->Memo1->setPlainText("p\nq");
    PressStart(*form);
    ASSERT_TRUE(Completes());
    form->FlushSaves();
    const std::string before = Read(good);
    ASSERT_NE(before.find("p,Exists,"), std::string::npos) << before;

    const fs::path chosen = c.prepare(good);
    ChooseFile(QString::fromStdString(chosen.string()));
    ASSERT_EQ(form->Edit1->text().toStdString(), chosen.string()) << "the path stays as chosen";

    struct rlimit saved {};
    auto previousHandler = SIG_DFL;
    if (c.sizeLimit) {
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      previousHandler = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = saved;
      small.rlim_cur = 4;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    PressPauseOrResume(*form);
    form->FlushSaves();
    const std::vector<QString> atPause = seen.errors;
    const QString captionAfterPause = form->Button2->text();
    PressStop(*form);
    form->FlushSaves();
    if (c.sizeLimit) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previousHandler);
    }
    fs::permissions(good.parent_path(), fs::perms::owner_all);

    const QString expected = QString::fromStdString(c.box(chosen.string()));
    ASSERT_EQ(atPause.size(), 1u);
    EXPECT_EQ(atPause[0], expected);
    EXPECT_EQ(captionAfterPause, "Pause") << "a Pause that cannot save does not pause";
    ASSERT_EQ(seen.errors.size(), 2u);
    EXPECT_EQ(seen.errors[1], expected);
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_EQ(form->ProgressPosition(), 0);
    form->Threads().JoinAll();

    EXPECT_EQ(Read(good), before) << "the good results are kept whole";
    for (const auto& entry : fs::directory_iterator(good.parent_path())) {
      EXPECT_EQ(entry.path(), good) << "nothing left beside the results";
    }
    if (fs::is_symlink(chosen)) {
      EXPECT_EQ(fs::read_symlink(chosen), "/dev/full");
    }
    if (c.what == std::string("a pipe nobody reads")) {
      EXPECT_TRUE(fs::is_fifo(chosen));
    }
  }
}

TEST_F(BadInputTest, AResultsFileThatIsALinkStaysALink) {
  const fs::path real = folder_ / "real.csv";
  const fs::path link = folder_ / "link.csv";
  { std::ofstream(real, std::ios::binary) << "old\r\n"; }
  fs::create_symlink(real, link);
  ChooseFile(QString::fromStdString(link.string()));
  form->Memo1->setPlainText("p");
  PressStart(*form);
  ASSERT_TRUE(Completes());
  form->FlushSaves();
  EXPECT_TRUE(fs::is_symlink(link));
  // Finding the row at position 0 proves that the target was rewritten from its start: "old" is
  // gone and nothing was added behind it.
  EXPECT_EQ(Read(real).rfind("p,Exists,", 0), 0u) << Read(real);
  StopAndJoin();
  EXPECT_TRUE(seen.errors.empty());
}

}  // namespace
}  // namespace marloway::testing
