// Open-and-browse benchmark: for network configuration files of about 1,000,
// 10,000 and 100,000 entries, and one of 3,000 small sections, prints the
// time of TSetupKVX Create + FillTree
// into the window's real tree (offscreen), of the first paint after it, and
// of the INI reader's listings alone. Figures only; nothing here can fail a build.
#include <sys/resource.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt/mainform.h"
#include "app/qt/qt_tree.h"
#include "bench_timing.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "setup/setup_kvx.h"

namespace {

using bench::Median;
using bench::Milliseconds;

// One file to open: the four required entries, then Sections sections of
// EntriesPerSection entries each.
struct Shape {
  int Sections;
  int EntriesPerSection;
};

std::string MakeIni(Shape S) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n"
      << "[ZQW32]\nZQAPIPATH=/opt/kvx/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int I = 0; I < S.Sections; ++I) {
    Out << "[Bulk\\S" << I << "]\n";
    for (int E = 0; E < S.EntriesPerSection; ++E)
      Out << "ENTRY" << E << "=value " << I << "." << E << " of a typical length\n";
  }
  return Out.str();
}

long PeakRssKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication App(argc, argv);
  const int Repeats = 5;

  const auto Folder = std::filesystem::temp_directory_path() / ("ombrine-open-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);

  // The window's own tree, as the user sees it; its setup object stays closed.
  QtMainForm Form;
  Form.show();
  QApplication::processEvents();
  auto* View = Form.findChild<QTreeWidget*>(QStringLiteral("TView"));
  QtTree Tree(View);
  // Opening shows no notice: only the engine test has one.
  struct NoNotices final : UserNotices {
    void ShowInformation(const std::string&) override {}
  } Notices;
  const SetupServices Services = PlatformServices(Notices, DefaultRegistryView);

  std::printf("open_bench: median of %d runs, offscreen Qt %s\n", Repeats, qVersion());
  std::printf("%9s %9s %9s %14s %14s %14s %12s\n", "sections", "entries", "nodes", "open+fill ms", "paint ms",
              "listings ms", "peak RSS MiB");
  // Sections of 250 entries, then many small sections: 3,000 section names
  // make a listing of about 30,000 bytes.
  for (const Shape S : {Shape{4, 250}, Shape{40, 250}, Shape{400, 250}, Shape{3000, 10}}) {
    const int Entries = S.Sections * S.EntriesPerSection;
    const std::string File = (Folder / ("net" + std::to_string(S.Sections) + ".ini")).string();
    std::ofstream(File, std::ios::binary) << MakeIni(S);

    std::vector<double> Open, Paint, Listings;
    int Nodes = 0;
    for (int R = 0; R < Repeats; ++R) {
      View->clear();
      std::unique_ptr<TSetupKVX> Setup;
      Open.push_back(Milliseconds([&] {
        Setup = std::make_unique<TSetupKVX>(File, &Tree, Services);
        Setup->FillTree();
      }));
      // The sections show collapsed, as after Open.
      Paint.push_back(Milliseconds([&] {
        View->viewport()->repaint();
        QApplication::processEvents();
      }));
      Nodes = View->topLevelItemCount();
      for (int I = 0; I < View->topLevelItemCount(); ++I) Nodes += View->topLevelItem(I)->childCount();

      Listings.push_back(Milliseconds([&] {
        const auto Reader = NewIniFile(File);
        TStringList Sections;
        Reader->ListSections(Sections);
        for (const std::string& S : Sections) {
          TStringList Lines;
          Reader->ListSectionValues(S, Lines);
        }
      }));
    }
    std::printf("%9d %9d %9d %14.1f %14.1f %14.1f %12.1f\n", S.Sections + 3, Entries + 4, Nodes, Median(Open),
                Median(Paint), Median(Listings), PeakRssKiB() / 1024.0);
  }
  View->clear();
  std::filesystem::remove_all(Folder);
  return 0;
}
