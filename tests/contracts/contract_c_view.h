/* What a C translation unit makes of the contract headers, for the C++ test
 * to hold against its own view. */
#ifndef QVX_TEST_CONTRACT_C_VIEW_H
#define QVX_TEST_CONTRACT_C_VIEW_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Offsets of QVX_CONTRACT_FIELDS, then sizes of QVX_CONTRACT_RECORDS. */
extern const size_t qvx_c_field_offsets[];
extern const size_t qvx_c_record_sizes[];
/* The headers' inline functions, compiled as C. */
unsigned qvx_c_notice_checksum(const unsigned char* data, unsigned length);
int qvx_c_check_notice(const unsigned char* bytes, size_t count, unsigned* jobId);
/* QvxInitDatabaseRequest into `request` (QVX_DATABASE_REQUEST_SIZE bytes). */
void qvx_c_init_request(void* request, void* clientPrinter, unsigned short* printerName, unsigned* statusValue);
/* QVX_COMPANION_FILE_NAME and QVX_NOTICE_PIPE_PREFIX as C sees them, as
 * 16-bit code units, terminated. */
const unsigned short* qvx_c_companion_file_name(void);
const unsigned short* qvx_c_notice_pipe_prefix(void);

#ifdef __cplusplus
}
#endif

#endif
