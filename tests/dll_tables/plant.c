/* A stand-in for the module with one fault planted, so that the DLL check is
   seen to fail on it: an export the .def file does not name
   (QVX_PLANT_EXPORT), or an import from a DLL that is not the system's
   (QVX_PLANT_IMPORT). */
#define ENTRY(name) \
  __declspec(dllexport) int name(void) { return Value(); }

#ifdef QVX_PLANT_IMPORT
__declspec(dllimport) int QvxForeignValue(void);
static int Value(void) { return QvxForeignValue(); }
#else
static int Value(void) { return 0; }
#endif

ENTRY(PrintDocumentOnPrintProcessor)
ENTRY(OpenPrintProcessor)
ENTRY(ClosePrintProcessor)
ENTRY(ControlPrintProcessor)
ENTRY(EnumPrintProcessorDatatypesW)
ENTRY(GetPrintProcessorCapabilities)
#ifdef QVX_PLANT_EXPORT
ENTRY(UnlistedEntry)
#endif
