/* The contract headers in a C translation unit: their layouts, inline
 * functions and names as C compiles them. */
#include "contract_c_view.h"

#include "contract_fields.h"
#include "qvx/companion.h"
#include "qvx/data_module.h"
#include "qvx/job_notice.h"

#define QVX_FIELD_OFFSET(record, field, expected) offsetof(record, field),
#define QVX_RECORD_SIZE(record, expected) sizeof(record),

const size_t qvx_c_field_offsets[] = {QVX_CONTRACT_FIELDS(QVX_FIELD_OFFSET) 0};
const size_t qvx_c_record_sizes[] = {QVX_CONTRACT_RECORDS(QVX_RECORD_SIZE) 0};

QVX_STATIC_ASSERT(sizeof(WCHAR) == 2, "WCHAR is 16 bits");

unsigned qvx_c_notice_checksum(const unsigned char* data, unsigned length) {
  return (unsigned)QvxNoticeChecksum(data, (DWORD)length);
}

int qvx_c_check_notice(const unsigned char* bytes, size_t count, unsigned* jobId) {
  DWORD id = 0;
  int verdict = (int)QvxCheckJobNotice(bytes, count, &id);
  *jobId = (unsigned)id;
  return verdict;
}

void qvx_c_init_request(void* request, void* clientPrinter, unsigned short* printerName, unsigned* statusValue) {
  QvxInitDatabaseRequest((QvxDatabaseRequest*)request, (HANDLE)clientPrinter, (LPWSTR)printerName, (DWORD*)statusValue);
}

static const WCHAR companionFileName[] = QVX_COMPANION_FILE_NAME;
static const WCHAR noticePipePrefix[] = QVX_NOTICE_PIPE_PREFIX;

const unsigned short* qvx_c_companion_file_name(void) { return (const unsigned short*)companionFileName; }
const unsigned short* qvx_c_notice_pipe_prefix(void) { return (const unsigned short*)noticePipePrefix; }
