#pragma once

#include <objbase.h>

namespace corvane {

// The component services of the calling thread, initialised as a single-threaded apartment for this object's
// lifetime. Initialisation nests: an apartment the thread already has is joined and left again.
class ComApartment {
  public:
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (initialised_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_;
};

}  // namespace corvane
