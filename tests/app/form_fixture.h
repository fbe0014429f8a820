#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QString>

#include <memory>

#include "app/main_window.h"
#include "support/recording_seams.h"
#include "support/test_addresses.h"
#include "support/window_presses.h"

namespace marloway::testing {

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>(TestAddresses(), RecordingSeams(&seen));
    form->show();
    QApplication::processEvents();
  }
  void TearDown() override { form.reset(); }

  void ChooseFile(const QString& path) {
    seen.dialogAnswers.push_back(path);
    PressBrowse(*form);
  }

  SeenByUser seen;
  std::unique_ptr<TForm1> form;
};

}  // namespace marloway::testing
