enum
{
	// The plug-in has no dialogs or global strings of its own.

	// End of symbol definition
	_DUMMY_ELEMENT_
};
