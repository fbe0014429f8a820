#include <QHelpEvent>
#include <QPaintEngine>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <optional>

#include "app/grid_model.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// A paint device that keeps the texts drawn on it, as they were drawn:
// a cut text arrives shortened, with an ellipsis.
class DrawnTextRecorder : public QPaintDevice {
 public:
  QString Drawn() const { return engine_.drawn; }
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return 1000;
      case PdmHeight: return 1000;
      case PdmWidthMM:
      case PdmHeightMM: return 265;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { drawn += item.text(); }
    Type type() const override { return QPaintEngine::User; }
    QString drawn;
  };
  mutable Engine engine_;
};

class CellTooltipTest : public FormTest {
 protected:
  // The text a grid draws for a cell, as Qt's own item painting draws it.
  QString PaintedText(SiteKind site, int column, int row, const QString& text) {
    GridModel* model = form->GridModelOf(site);
    const QString before = model->Cell(column, row);
    model->SetCell(column, row, text);
    QTableView* grid = form->GridOf(site);
    DrawnTextRecorder recorder;
    grid->viewport()->render(&recorder, {}, grid->visualRect(model->index(row - 1, column)));
    model->SetCell(column, row, before);
    return recorder.Drawn();
  }

  // What the tooltip shows, when the mouse rests on a cell; nothing when no
  // tooltip comes up.
  std::optional<QString> TipOver(SiteKind site, int column, int row) {
    QToolTip::hideText();
    // A hidden tooltip lingers a moment before it goes.
    EXPECT_TRUE(
        QTest::qWaitFor([] { return !QToolTip::isVisible() && QToolTip::text().isEmpty(); }, 5000));
    QTableView* grid = form->GridOf(site);
    const QPoint at = grid->visualRect(form->GridModelOf(site)->index(row - 1, column)).center();
    QHelpEvent rest(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &rest);
    if (!rest.isAccepted()) {
      EXPECT_FALSE(QToolTip::isVisible());
      return std::nullopt;
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    // The tooltip reads rich text as markup: what the user reads is its text.
    const QString tip = QToolTip::text();
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
  }
};

struct TipCase {
  SiteKind site;
  int column;
  const char* text;
  bool cut;  // the column is too narrow for the text at the grid's font
};

const TipCase kTipCases[] = {
    {SiteKind::kLens, 1, "Exists", false},
    {SiteKind::kLens, 1, "HTTP/1.1 500 Internal Server Error", true},
    {SiteKind::kHub, 1, "Available", false},
    {SiteKind::kHub, 3, "Socket Error # 111 Connection refused.", true},
    // The same text fits the wide name column.
    {SiteKind::kHub, 0, "Socket Error # 111 Connection refused.", false},
    {SiteKind::kLens, 4, "Timeout", false},
    {SiteKind::kLens, 0, "keyword-research-for-lens-and-hub-writers-who-publish-every-single-day",
     true},
    // Markup in a cell is shown as the text it is.
    {SiteKind::kHub, 3, "<b>1234</b> links & more <i>than</i> fit", true},
    {SiteKind::kLens, 3, "", false},
};

TEST_F(CellTooltipTest, ACutTextShowsWholeAsItsTooltipAndAFittingTextNone) {
  for (const TipCase& c : kTipCases) {
    const QString text = QString::fromUtf8(c.text);
    ASSERT_EQ(PaintedText(c.site, c.column, 2, text) != text, c.cut) << c.text;
    form->GridModelOf(c.site)->SetCell(c.column, 2, text);
    const std::optional<QString> tip = TipOver(c.site, c.column, 2);
    if (c.cut) {
      EXPECT_EQ(tip.value_or("(none)").toStdString(), c.text) << "column " << c.column;
    } else {
      EXPECT_FALSE(tip.has_value())
          << c.text << " in column " << c.column << " got " << tip->toStdString();
    }
  }
}

struct EdgeCase {
  int column;
  const char* piece;  // repeated until the grid draws the text cut
};

const EdgeCase kEdgeCases[] = {{1, "l"}, {3, "W"}, {4, "a b"}, {0, "Timeout "}};

TEST_F(CellTooltipTest, TheTooltipComesExactlyWhereTheDrawnTextIsCut) {
  for (const EdgeCase& c : kEdgeCases) {
    QString fits;
    QString cut = c.piece;
    while (PaintedText(SiteKind::kLens, c.column, 1, cut) == cut) {
      fits = cut;
      cut += c.piece;
    }
    // Past the width of the cell's margins alone, so that the margins count.
    ASSERT_FALSE(fits.isEmpty()) << c.piece;
    form->GridModelOf(SiteKind::kLens)->SetCell(c.column, 1, fits);
    EXPECT_EQ(TipOver(SiteKind::kLens, c.column, 1), std::nullopt) << fits.toStdString();
    form->GridModelOf(SiteKind::kLens)->SetCell(c.column, 1, cut);
    EXPECT_EQ(TipOver(SiteKind::kLens, c.column, 1), cut) << cut.toStdString();
  }
}

TEST_F(CellTooltipTest, TheGridsFontDecides) {
  const QString text = "Claim this lense, claim this lens";
  form->GridModelOf(SiteKind::kLens)->SetCell(kNameColumn, 1, text);
  EXPECT_EQ(TipOver(SiteKind::kLens, kNameColumn, 1), std::nullopt);
  QFont large = form->StringGrid1->font();
  large.setPixelSize(22);
  form->StringGrid1->setFont(large);
  EXPECT_EQ(TipOver(SiteKind::kLens, kNameColumn, 1), text);
}

// Whether or not its text fits, a Link cell shows the address it opens, so
// that an address no browser opens can still be read and typed elsewhere.
TEST_F(CellTooltipTest, ALinkCellsTooltipIsItsAddress) {
  SiteTables& tables = form->Tables();
  tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "apple-pie");
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 1, "Claim this lense");
  tables.SetResultCell(SiteKind::kHub, kNameColumn, 2, "apple_pie");
  tables.SetResultCell(SiteKind::kHub, kLinkColumn, 2, "Visit");
  form->FlushSaves();
  QApplication::processEvents();
  const struct {
    SiteKind site;
    int row;
    const char* address;
  } cases[] = {
      {SiteKind::kLens, 1, "http://127.0.0.1:1/lensmaster/claim_lens/apple-pie"},
      {SiteKind::kHub, 2, "http://127.0.0.1:2/hub/apple_pie"},
      {SiteKind::kLens, 3, "http://127.0.0.1:1/"},  // an empty row opens the bare page base
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TipOver(c.site, kLinkColumn, c.row).value_or("(none)").toStdString(), c.address);
  }
  // The cell beside it keeps the rule of cut texts.
  EXPECT_EQ(TipOver(SiteKind::kLens, kNameColumn, 1), std::nullopt);
}

TEST_F(CellTooltipTest, TextTypedIntoTheGridCountsToo) {
  // Typed text is what the grid shows, so the grid's rule holds for it.
  GridModel* model = form->GridModelOf(SiteKind::kHub);
  model->setData(model->index(0, 1), "Typed over a result that no column this narrow holds",
                 Qt::EditRole);
  EXPECT_EQ(TipOver(SiteKind::kHub, 1, 1), "Typed over a result that no column this narrow holds");
  model->setData(model->index(0, 1), "Exists", Qt::EditRole);
  EXPECT_EQ(TipOver(SiteKind::kHub, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace marloway::testing
