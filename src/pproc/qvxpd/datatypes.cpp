#include "pproc/qvxpd/datatypes.h"

const LPCWSTR DatatypeTable[DATATYPE_COUNT + 1] = {
    TEXT("RAW"), TEXT("NT EMF 1.006"), TEXT("NT EMF 1.007"), TEXT("NT EMF 1.008"), TEXT("TEXT"), NULL,
};

DWORD DatatypeIndex(LPCWSTR name) {
  DWORD index = 0;
  while (DatatypeTable[index] != NULL && _wcsicmp(name, DatatypeTable[index]) != 0) {
    index++;
  }
  return index;
}

BOOL IsEmfDatatype(DWORD index) { return index >= DATATYPE_EMF_1006 && index <= DATATYPE_EMF_1008; }
