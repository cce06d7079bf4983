// ScanThreads: the file-list scan, one job per call on a thread of its own.
#include <memory>
#include <utility>

#include "core/debug_log.h"
#include "scan/commit_stop.h"
#include "scan/scan_threads.h"

namespace {

constexpr uint32_t kFileListCode = HOST_CALLBACK_FILE_LIST_PROGRESS;
// The thumbnail bits the options of a file-list scan select.
constexpr uint32_t kSmallThumbBits = QXML_SCANI_ITEM_PIC_THUMB_SMALL | QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM;
constexpr uint32_t kLargeThumbBits = QXML_SCANI_ITEM_PIC_THUMB_LARGE | QXML_SCANI_ITEM_VIDEO_THUMB_LARGE;

}  // namespace

namespace qxml {

HRESULT ScanThreads::ScanFileList(const WCHAR** files, int32_t count, BOOL videoScene,
                                  BOOL smallThumb, BOOL largeThumb, int32_t location) {
  DebugLogW(
      u"[QXMediaLibrary][ScanFileList] Enter ScanFileList, count = %d, video scene = %d, small "
      u"thumb = %d, large thumb = %d\n",
      count, videoScene, smallThumb, largeThumb);
  auto job = std::make_unique<FileListJob>();
  for (int32_t i = 0; files != nullptr && i < count; ++i) {
    if (files[i] != nullptr && files[i][0] != 0) job->paths.emplace_back(files[i]);
  }
  // The metadata (which holds the base data) and the thumbnails the options
  // ask for.
  job->mask = ctx_->Settings().ScanFolderMetaMask;
  if (smallThumb) job->mask |= kSmallThumbBits;
  if (largeThumb) job->mask |= kLargeThumbBits;
  if (videoScene) job->mask |= QXML_SCANI_ITEM_VIDEO_SCENE;
  job->location = location;

  std::lock_guard<std::mutex> guard(m_jobsLock);
  if (m_jobsClosed) {
    DebugLogW(u"[QXMediaLibrary][ScanFileList] Failed to create thread");
    return E_FAIL;
  }
  // Jobs that ended are joined and forgotten.
  for (auto it = m_jobs.begin(); it != m_jobs.end();) {
    if ((*it)->thread == nullptr || (*it)->thread->IsFinished()) {
      (void)ctx_->StopWorkerThread(&(*it)->thread, INFINITE);  // it has ended
      it = m_jobs.erase(it);
    } else {
      ++it;
    }
  }
  FileListJob* raw = job.get();
  m_jobs.push_back(std::move(job));
  if (FAILED(ctx_->StartWorkerThread(&raw->thread, [this, raw] { RunFileListJob(raw); }))) {
    m_jobs.pop_back();
    DebugLogW(u"[QXMediaLibrary][ScanFileList] Failed to create thread");
    return E_FAIL;
  }
  return S_OK;
}

void ScanThreads::RunFileListJob(FileListJob* job) {
  DebugLogW(u"[QXMediaLibrary] [_ThreadScanFileList] Enter\n");
  DebugLogW(u"[QXMediaLibrary] [ThreadScanFileList] Enter\n");
  ScopedCommitStopFlag stopFlag(&job->stopFlag);
  const ScopedRunEvents runEvents(this, ScanRunEvents{&job->interrupt, nullptr, &job->stop});
  const size_t n = job->paths.size();
  ctx_->FireProgressCallback(kFileListCode, SCAN_NOTIFY_FILE_LIST_START, 0.0, nullptr);
  for (size_t i = 0; i < n && job->stopFlag.load() == 0; ++i) {
    IRecordList* out = nullptr;
    ctx_->Agent()->ScanMediaEx(job->paths[i].c_str(), &out, 1, job->mask, job->location);
    if (out != nullptr) out->Release();
    ctx_->FireProgressCallback(kFileListCode, SCAN_NOTIFY_FILE_LIST_FILE_DONE,
                               static_cast<double>(i + 1) / static_cast<double>(n),
                               job->paths[i].c_str());
  }
  ctx_->FireProgressCallback(kFileListCode, SCAN_NOTIFY_FINISHED, 1.0, nullptr);
  DebugLogW(u"[QXMediaLibrary] [ThreadScanFileList] Leave\n");
  DebugLogW(u"[QXMediaLibrary] [_ThreadScanFileList] Leave\n");
}

void ScanThreads::CloseFileListJobs() {
  std::list<std::unique_ptr<FileListJob>> jobs;
  {
    std::lock_guard<std::mutex> guard(m_jobsLock);
    m_jobsClosed = true;
    jobs.swap(m_jobs);
  }
  for (auto& job : jobs) {
    job->stopFlag.store(1);
    job->stop.Set();
    job->interrupt.Set();
  }
  for (auto& job : jobs) {
    // Called on a job's own thread (a host closing inside its callback),
    // that job is not waited for; it ends by its stop flag.
    if (ctx_->StopWorkerThread(&job->thread, INFINITE) != 0 || job->thread != nullptr) {
      job.release();  // its thread still uses it
    }
  }
}

}  // namespace qxml
