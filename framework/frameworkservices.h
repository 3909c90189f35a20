// Fills the tables through which the earlier libraries reach the application framework: the value
// contexts and postings, the keyed context library, the preferences and the documents-changed
// flag, the dialog toolkit and the diagnostic log. Run by start-up with the other seams.
#pragma once

void installFrameworkServices();
