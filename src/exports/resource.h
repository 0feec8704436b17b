// Resource identifiers shared by MorvexAPIEx.rc and the code that loads the resources.
#ifndef MORVEX_RESOURCE_H
#define MORVEX_RESOURCE_H

#define IDD_TRACE_DIALOG 1000 /* the packet trace dialog template */
#define IDC_TRACE_TEXT 1000   /* its read-only edit box with the trace text */

#endif
