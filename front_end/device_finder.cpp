// find_hid_device: whether an interface of a kind is present, over one walk that ends at the
// first match. Nothing is logged.
#include "front_end/device_identity.h"
#include "front_end/main_window.h"

int MainWindow::find_hid_device(int kind) const { return find_hid_device(kind, nullptr); }

int MainWindow::find_hid_device(int kind, std::vector<hid::Interface>* unopened) const {
  bool found = false;
  hid::walk_interfaces(
      [&](hid::Interface& itf) {
        if (!finder_matches(kind, itf)) return hid::Visit::Continue;
        found = true;
        return hid::Visit::Stop;
      },
      {},
      [&](const hid::Interface& itf) {
        if (unopened != nullptr) unopened->push_back(itf);
      });
  return found ? 1 : 0;
}
