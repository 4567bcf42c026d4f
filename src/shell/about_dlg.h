#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace zel {

// "About Zel Vuduvo Dodud": the program's name, picture, build text and rights notice.
class TAboutFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutFrm(QWidget* parent = nullptr);

  // The window the dialog is centred on whenever it is shown; the parent when not set.
  void set_centre_on(QWidget* over) { centre_on_ = over; }
  void show_centred(QWidget* over);

  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Copyright = nullptr;
  QLabel* Comments = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormActivate();

  QWidget* centre_on_ = nullptr;
};

}  // namespace zel
