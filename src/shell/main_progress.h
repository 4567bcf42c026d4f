#pragma once
#include <QPointer>

#include "link/block_transfer.h"
#include "panels/file_operation.h"

namespace zel {

class TMainFrm;
class TProgressFrm;

// The program's one transmit progress window as a long send sees it, with the time left at the
// pace since it was shown. Looked up by class name each time, so the binding does not depend on
// which window was made first.
class MainProgressWindow : public BlockProgress {
 public:
  explicit MainProgressWindow(TMainFrm& main);
  void set_caption(const std::string& caption) override;
  void set_progress(double fraction) override;
  void show() override;
  void hide() override;

 private:
  TProgressFrm* window() const;
  QPointer<TMainFrm> main_;
  ProgressPace pace_;
};

}  // namespace zel
