/* The code of fixture.dll: an entry point and one relocated pointer. */
static const char text[] = "fixture";
const char* volatile pointer = text;
int __stdcall entry(void* instance, unsigned reason, void* reserved) { return pointer != 0; }
