/* A DLL that is not one of the system's, for the planted import. */
__declspec(dllexport) int QvxForeignValue(void) { return 1; }
