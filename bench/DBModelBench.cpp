// The table model on a big store: the cost of data() per cell against reading prepared
// strings, and of a full scroll of a table view through every row, page by page, with the
// cost of a page at the top against one at the bottom (equal when nothing walks the store).
// Usage: bench_dbmodel [--rows N]   (default 1,000,000); runs on Qt's offscreen platform.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MemoryStore.h"
#include "db/DataSource.h"
#include "forms/DBModel.h"

using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point A, Clock::time_point B) {
  return std::chrono::duration<double, std::milli>(B - A).count();
}

}  // namespace

int main(int argc, char** argv) {
  int Rows = 1000000;
  for (int I = 1; I + 1 < argc; ++I)
    if (std::strcmp(argv[I], "--rows") == 0) Rows = std::atoi(argv[I + 1]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);

  test::TMemoryStore Store;
  Store.Table.Columns = {{"id", ftInteger}, {"name", ftString, 24}, {"amount", ftFloat}};
  Store.Fill = [Rows](test::TMemoryStore& S) {
    std::string Name;
    for (int I = 0; I < Rows; ++I) {
      char* Rec = S.AppendRow();
      S.SetSlotInteger(Rec, 0, I);
      Name = "customer " + std::to_string(I * 7919 % 1000003);
      S.SetSlotText(Rec, 1, Name);
      S.SetSlot(Rec, 2, Variant(I * 0.25));
    }
  };
  TDataSource Source(nullptr);
  Source.SetDataSet(&Store);
  TDBTableModel Model;
  Model.SetDataSource(&Source);
  auto T0 = Clock::now();
  Store.Open();
  auto T1 = Clock::now();
  std::printf("rows %d, columns %d; open (fill and model reset) %.1f ms\n", Model.rowCount(),
              Model.columnCount(), Ms(T0, T1));

  // data() per cell over random cells, against a lookup of the same number of prepared
  // strings (what a model that built per-row strings up front would answer).
  const int Calls = 1000000;
  std::mt19937 Random(7);
  std::vector<std::pair<int, int>> Cells(Calls);
  for (auto& C : Cells) C = {static_cast<int>(Random() % static_cast<unsigned>(Rows)), static_cast<int>(Random() % 3)};
  size_t Sum = 0;
  T0 = Clock::now();
  for (const auto& [R, C] : Cells) Sum += Model.data(Model.index(R, C)).toString().size();
  T1 = Clock::now();
  std::vector<QString> Prepared(static_cast<size_t>(std::min(Rows, 100000)));
  for (size_t I = 0; I < Prepared.size(); ++I) Prepared[I] = QString::number(static_cast<qulonglong>(I));
  size_t Sum2 = 0;
  auto T2 = Clock::now();
  for (const auto& [R, C] : Cells) Sum2 += QVariant(Prepared[static_cast<size_t>(R) % Prepared.size()]).toString().size();
  auto T3 = Clock::now();
  const double PerCell = Ms(T0, T1) * 1e6 / Calls, PerPrepared = Ms(T2, T3) * 1e6 / Calls;
  std::printf("data() per cell: %.0f ns; prepared string per cell: %.0f ns; ratio %.1f  (checksums %zu %zu)\n",
              PerCell, PerPrepared, PerCell / PerPrepared, Sum, Sum2);

  // A full scroll: every page of the view painted once, top to bottom.
  QTableView View;
  ConnectTableView(&View, &Model);
  View.resize(800, 600);
  View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  View.show();
  App.processEvents();
  QScrollBar* Bar = View.verticalScrollBar();
  const int Page = std::max(1, Bar->pageStep());
  auto PaintAt = [&](int Value) {
    Bar->setValue(Value);
    View.viewport()->repaint();
  };
  auto PageCost = [&](int From) {
    auto A = Clock::now();
    for (int K = 0; K < 50; ++K) PaintAt(From + (K % 2) * Page);
    return Ms(A, Clock::now()) / 50;
  };
  const double Top = PageCost(0), Bottom = PageCost(std::max(0, Bar->maximum() - Page));
  int Pages = 0;
  T0 = Clock::now();
  for (int V = 0; V <= Bar->maximum(); V += Page, ++Pages) PaintAt(V);
  T1 = Clock::now();
  std::printf("full scroll: %d pages of %d rows in %.0f ms (%.3f ms per page); page at top %.3f ms, "
              "at bottom %.3f ms, ratio bottom/top %.2f\n",
              Pages, Page, Ms(T0, T1), Ms(T0, T1) / std::max(Pages, 1), Top, Bottom, Bottom / Top);
  return 0;
}
