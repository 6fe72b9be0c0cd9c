#include "util/ZRHDSCallScope.h"

#include <exception>
#include <utility>

namespace {

// The work and shared state of this thread's outermost call scope (null:
// no call).
thread_local std::vector<std::function<void()>>* t_callEndWork = nullptr;
thread_local ZRHDSCallScope::Shared* t_callShared = nullptr;

}  // namespace

ZRHDSCallScope::ZRHDSCallScope() : m_bOutermost(t_callEndWork == nullptr) {
  if (!m_bOutermost) return;
  t_callEndWork = &m_work;
  t_callShared = &m_shared;
}

ZRHDSCallScope::~ZRHDSCallScope() {
  try {
    close();
  } catch (...) {
  }
}

namespace {

// Runs each item in turn (an item may hand in more, which runs too) and
// empties work; every item runs, and the first throw is handed back.
std::exception_ptr runEndWork(std::vector<std::function<void()>>& work) {
  std::exception_ptr thrown;
  for (size_t i = 0; i < work.size(); ++i) {
    std::function<void()> item = std::move(work[i]);
    try {
      item();
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
    }
  }
  work.clear();
  return thrown;
}

}  // namespace

void ZRHDSCallScope::close() {
  if (!m_bOutermost || t_callEndWork != &m_work) return;
  const std::exception_ptr thrown = runEndWork(m_work);
  t_callEndWork = nullptr;
  t_callShared = nullptr;
  if (thrown) std::rethrow_exception(thrown);
}

void ZRHDSCallScope::atCallEnd(std::function<void()> work) {
  if (t_callEndWork != nullptr) {
    t_callEndWork->push_back(std::move(work));
  } else {
    work();
  }
}

void ZRHDSCallScope::closeNow() {
  if (t_callEndWork == nullptr) return;
  const std::exception_ptr thrown = runEndWork(*t_callEndWork);
  if (thrown) std::rethrow_exception(thrown);
}

ZRHDSCallScope::Shared* ZRHDSCallScope::shared() { return t_callShared; }
