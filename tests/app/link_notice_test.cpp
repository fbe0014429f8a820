// A web link that cannot be opened is said in the band, with the address,
// and the address can be copied from the link's own menu.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "app/form_seams.h"
#include "app/process_limits.h"
#include "form_fixture.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

QString Notice(const char* address) { return LinkFailureNotice(QString::fromUtf8(address)); }

// Each way the window opens an address, and the address it opens.
struct PressCase {
  const char* what;
  std::function<void(TForm1&)> press;
  const char* address;
};

const PressCase kPressCases[] = {
    {"the maker link", [](TForm1& f) { Click(f.Label8); }, "http://127.0.0.1:5/maker"},
    {"Get Updated Here!", [](TForm1& f) { Click(f.Label16); }, "http://127.0.0.1:5/update"},
    {"the banner", [](TForm1& f) { Click(f.Image1); }, "http://127.0.0.1:5/update"},
    {"a Link cell", [](TForm1& f) { PressGridCell(f, SiteKind::kHub, kLinkColumn, 1); },
     "http://127.0.0.1:2/hub/"},
};

TEST_F(FormTest, ALinkThatCannotBeOpenedIsSaidInTheBandWithItsAddress) {
  form->Band().SetRunState("Paused.");
  QLabel* notice = form->Band().LinkNotice();
  for (const PressCase& c : kPressCases) {
    SCOPED_TRACE(c.what);
    seen.openRefused = true;
    c.press(*form);
    ASSERT_EQ(seen.opened.size(), 1u);
    EXPECT_EQ(seen.opened.back(), c.address);
    EXPECT_TRUE(notice->isVisibleTo(form.get()));
    EXPECT_EQ(notice->text(), Notice(c.address));
    EXPECT_EQ(notice->accessibleDescription(), Notice(c.address));
    // Over the run-state line, in the same place.
    EXPECT_FALSE(form->Band().RunStateLine()->isVisibleTo(form.get()));
    EXPECT_EQ(notice->geometry().top(), form->Band().RunStateLine()->geometry().top());

    // The next attempt that opens takes the notice away.
    seen.openRefused = false;
    c.press(*form);
    EXPECT_FALSE(notice->isVisibleTo(form.get()));
    EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
    seen.opened.clear();
  }
}

// The link labels' own menu, from the pointer or the keyboard.
TEST_F(FormTest, TheWebLinksMenuOpensOrCopiesTheAddress) {
  const struct {
    ClickableLabel* label;
    const char* address;
  } links[] = {{form->Label8, "http://127.0.0.1:5/maker"},
               {form->Label16, "http://127.0.0.1:5/update"}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.address);
    for (QContextMenuEvent::Reason reason :
         {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
      QContextMenuEvent event(reason, QPoint(2, 2), link.label->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(link.label, &event);
      EXPECT_TRUE(event.isAccepted());
      auto* menu = link.label->findChild<QMenu*>();
      ASSERT_NE(menu, nullptr);
      QStringList texts;
      for (QAction* action : menu->actions()) texts << action->text();
      EXPECT_EQ(texts, (QStringList{"Open link", "Copy address"}));
      QGuiApplication::clipboard()->clear();
      menu->actions().at(1)->trigger();
      EXPECT_EQ(QGuiApplication::clipboard()->text(), link.address);
      EXPECT_TRUE(seen.opened.empty());
      menu->actions().at(0)->trigger();
      EXPECT_EQ(seen.opened, std::vector<std::string>{link.address});
      seen.opened.clear();
      menu->close();
      delete menu;
    }
  }
}

// A screen reader hears the two web links as links it can press.
TEST_F(FormTest, TheWebLinksAreLinksWithAPressAction) {
  const struct {
    ClickableLabel* label;
    const char* address;
  } links[] = {{form->Label8, "http://127.0.0.1:5/maker"},
               {form->Label16, "http://127.0.0.1:5/update"}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.address);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(link.label);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Link);
    EXPECT_TRUE(node->state().linked);
    EXPECT_TRUE(node->state().focusable);
    EXPECT_EQ(node->text(QAccessible::Name), link.label->text());
    QAccessibleActionInterface* actions = node->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_FALSE(actions->actionNames().isEmpty());
    EXPECT_EQ(actions->actionNames().front(), QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(seen.opened, std::vector<std::string>{link.address});
    seen.opened.clear();
  }
  // The banner stays a picture.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Image1)->role(), QAccessible::Graphic);
}

// A launcher of our own on PATH in place of xdg-open, ending with `status`;
// it writes the address it was given beside itself. The variables that
// would send the address elsewhere are unset meanwhile.
class FakeLauncher {
 public:
  explicit FakeLauncher(int status) {
    const std::filesystem::path script = folder_ / "xdg-open";
    std::ofstream(script)
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.got\"\nulimit -n > \"$0.limit\"\n"
        << "exit " << status << "\n";
    ::chmod(script.c_str(), 0755);
    got_ = script.string() + ".got";
    limit_ = script.string() + ".limit";
    for (const char* name : kSaved) {
      saved_.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                       : std::nullopt);
      qunsetenv(name);
    }
    qputenv("PATH", QByteArray(folder_.Path().c_str()) + ":/usr/bin:/bin");
  }
  ~FakeLauncher() {
    for (std::size_t i = 0; i < std::size(kSaved); ++i) {
      if (saved_[i]) {
        qputenv(kSaved[i], *saved_[i]);
      } else {
        qunsetenv(kSaved[i]);
      }
    }
  }
  std::string Got() const { return Contents(got_); }
  // Its soft limit on open files, as the shell prints it.
  std::string Limit() const { return Contents(limit_); }

 private:
  static std::string Contents(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  static constexpr const char* kSaved[] = {"PATH", "BROWSER", "DEFAULT_BROWSER", "SNAP"};
  ScratchFolder folder_;
  std::string got_;
  std::string limit_;
  std::vector<std::optional<QByteArray>> saved_;
};

TEST(OpenWithDesktopTest, TheLaunchersExitStatusSaysWhetherTheAddressOpened) {
  const struct {
    int status;
    bool opened;
  } cases[] = {{0, true}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeLauncher launcher(c.status);
    std::optional<bool> outcome;
    OpenWithDesktop("http://127.0.0.1:5/a b?q=x&y", [&](bool opened) { outcome = opened; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, c.opened);
    // One argument, never a command line.
    EXPECT_EQ(launcher.Got(), "http://127.0.0.1:5/a%20b?q=x&y");
  }
}

// The program raises its open-file limit for its workers' connections; the
// launcher, and the browser it may become, start with the limit the program
// was given.
TEST(OpenWithDesktopTest, TheLauncherGetsTheOpenFileLimitTheProgramStartedWith) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit given = before;
  given.rlim_cur = 256;
  ASSERT_LT(given.rlim_cur, given.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
  RaiseOpenFileLimit();
  FakeLauncher launcher(0);
  std::optional<bool> outcome;
  OpenWithDesktop("http://127.0.0.1:5/", [&](bool opened) { outcome = opened; });
  const bool answered = QTest::qWaitFor([&] { return outcome.has_value(); }, 10000);
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(answered);
  EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
  EXPECT_EQ(launcher.Limit(), "256\n");
}

TEST(OpenWithDesktopTest, WithoutAnyLauncherTheAddressIsNotOpened) {
  ScratchFolder empty;
  FakeLauncher launcher(0);
  qputenv("PATH", QByteArray(empty.Path().c_str()));
  std::optional<bool> outcome;
  OpenWithDesktop("http://127.0.0.1:5/", [&](bool opened) { outcome = opened; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
  EXPECT_FALSE(*outcome);
}

// The window's own open action, through to the band.
TEST(LinkNoticeTest, ALauncherThatFindsNoBrowserIsSaidInTheBand) {
  FakeLauncher launcher(3);
  auto seen = std::make_shared<SeenByUser>();
  FormSeams seams = RecordingSeams(seen);
  seams.openAddress = nullptr;  // the desktop's
  TForm1 form(TestAddresses(), std::move(seams));
  form.show();
  Click(form.Label8);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Band().LinkNotice()->isVisibleTo(&form); }, 10000));
  EXPECT_EQ(form.Band().LinkNotice()->text(), Notice("http://127.0.0.1:5/maker"));
  EXPECT_EQ(launcher.Got(), "http://127.0.0.1:5/maker");
}

}  // namespace
}  // namespace marloway::testing
