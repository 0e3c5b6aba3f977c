// The reader thread: a queue of requests, one connection, answers through
// the owner's callback. The thread outlives its owner when a request is
// running at the close; it then ends on its own and delivers nothing.
#include "history_reader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct HistoryReader::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<ReaderRequest> queue;
  bool closed = false;
  HistoryLocation location;
  Answer answer;  // guarded by mutex; cleared at the close

  // The thread's own.
  std::unique_ptr<HistoryStore> store;

  void run();
  bool take(ReaderRequest *request);
  std::unique_ptr<ReaderAnswer> serve(const ReaderRequest &request);
  bool open(StoreError *error);
};

namespace {

bool is_filtered_read(const ReaderRequest &r) {
  return r.kind == ReaderRequest::page || r.kind == ReaderRequest::totals;
}

}  // namespace

HistoryReader::HistoryReader(const HistoryLocation &location, Answer answer)
    : shared_(std::make_shared<Shared>()) {
  shared_->location = location;
  shared_->answer = std::move(answer);
  std::thread([shared = shared_] { shared->run(); }).detach();
}

HistoryReader::~HistoryReader() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->closed = true;
  shared_->answer = nullptr;
  shared_->queue.clear();
  shared_->wake.notify_all();
}

void HistoryReader::ask(ReaderRequest request) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->queue.push_back(std::move(request));
  shared_->wake.notify_all();
}

// Takes the next request worth running; false once closed.
bool HistoryReader::Shared::take(ReaderRequest *request) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return closed || !queue.empty(); });
    if (closed) return false;
    *request = std::move(queue.front());
    queue.pop_front();
    bool obsolete = false;
    for (const ReaderRequest &later : queue) {
      obsolete = obsolete || (is_filtered_read(*request) && later.generation > request->generation);
    }
    if (!obsolete) return true;
  }
}

void HistoryReader::Shared::run() {
  ReaderRequest request;
  while (take(&request)) {
    std::unique_ptr<ReaderAnswer> answer = serve(request);
    // Under the lock: once the owner has closed, no answer reaches it.
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) break;
    this->answer(std::move(answer));
  }
  store.reset();
}

bool HistoryReader::Shared::open(StoreError *error) {
  if (store == nullptr) store = HistoryStore::open(location, StoreOpenMode::existing, error);
  return store != nullptr;
}

std::unique_ptr<ReaderAnswer> HistoryReader::Shared::serve(const ReaderRequest &request) {
  auto answer = std::make_unique<ReaderAnswer>();
  answer->request = request;
  if (!open(&answer->error)) return answer;
  StoreError &error = answer->error;
  switch (request.kind) {
    case ReaderRequest::page:
      answer->ok = store->page(request.filter, request.after ? &*request.after : nullptr,
                               request.limit, &answer->rows, &error);
      break;
    case ReaderRequest::totals:
      answer->ok = store->totals(request.filter, &answer->totals, &error);
      break;
    case ReaderRequest::find:
      answer->ok = store->find(request.id, &answer->record, &answer->found, &error);
      break;
    case ReaderRequest::export_file: {
      std::string message;
      answer->ok = history_export_file(*store, request.filter, request.format, request.path,
                                       &answer->exported, &message);
      error.message = message;
      break;
    }
  }
  // A connection that failed is opened anew for the next request.
  if (!answer->ok && request.kind != ReaderRequest::export_file) store.reset();
  return answer;
}
