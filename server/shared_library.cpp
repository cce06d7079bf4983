// The shared library itself: its objects come from qxml_obj; only
// DllGetClassObject and DllCanUnloadNow are exported (exports.map).
