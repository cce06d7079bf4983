/*
 * Translates errno values into Win32 error numbers and keeps the most recent status in a variable
 * of its own for each thread, so a failure in one thread does not disturb another. Nothing here
 * resets the status on success; it stays until the next set.
 */
#include "platform/error.h"

#include <cerrno>

namespace qxml {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

// Several errno values share one result, such as EACCES and EROFS, so the original errno cannot be
// recovered from it.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EIO: return ERROR_READ_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }
// Takes errno as an argument, so a caller can save it before cleanup calls change it.
DWORD SetLastErrorFromErrno(int err) {
  t_lastError = Win32ErrorFromErrno(err);
  return t_lastError;
}

}  // namespace qxml
