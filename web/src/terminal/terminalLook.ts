import type { ITerminalOptions } from '@xterm/xterm';

// The look of every terminal on the page (live and replayed). A line height of 1.2 gives the
// 14 px font rows of 17 px, tall enough that the underscore below the baseline is not clipped
// as in the default 16 px rows.
export const kTerminalLook: ITerminalOptions = {
    fontFamily: "'DejaVu Sans Mono', 'WenQuanYi Micro Hei Mono', ui-monospace, monospace",
    fontSize: 14,
    lineHeight: 1.2,
    scrollback: 5000,
    theme: { background: '#1f2430', foreground: '#e6e6e6', cursor: '#e6e6e6' },
};
