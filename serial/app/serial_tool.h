// The serial terminal on the panel and serial runtimes: start-up, the configuration panel, the
// sends and captures, the queue, status and error reports, quitting and the log deletion.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/ui/ui.h"
#include "serial/core/serial_commands.h"

namespace serial {

inline constexpr const char* kPanelFile = "serial.uir";
inline constexpr int CONFIG = 1;  // panel numbers in the panel file
inline constexpr int PANEL = 2;

// Controls of the main panel.
enum MainControl {
    PANEL_SEND_MODE = 1,  // off: byte mode, on: string mode
    PANEL_FILE_NAME,
    PANEL_SEND_TERM,
    PANEL_SEND_PREFIX,  // "up -c" before the name: the string group's third control
    PANEL_SEND_BYTE,
    PANEL_BYTES_SENT,
    PANEL_READ_COUNT,
    PANEL_READ_TERM,
    PANEL_READ_TEXT,
    PANEL_CAPTURE_INFO,  // what the last capture wrote, and where
    PANEL_CONFIGURE,
    PANEL_SEND,
    PANEL_READ,
    PANEL_CLEAR,
    PANEL_FLUSH_IN,
    PANEL_FLUSH_OUT,
    PANEL_GET_INQ,
    PANEL_GET_OUTQ,
    PANEL_COM_STATUS,
    PANEL_ERROR,
    PANEL_QUIT,
    PANEL_DELETE_LOG,
};

// Controls of the configuration panel.
enum ConfigControl {
    CONFIG_COMPORT = 101,
    CONFIG_BAUDRATE,
    CONFIG_PARITY,
    CONFIG_DATABITS,
    CONFIG_STOPBITS,
    CONFIG_INPUTQ,
    CONFIG_OUTPUTQ,
    CONFIG_CTSMODE,
    CONFIG_XMODE,
    CONFIG_TIMEOUT,
    CONFIG_PORT_LIST,
    CONFIG_CLOSE,
};

// The controls whose dimmed state follows the port (configure and quit are never among them).
inline constexpr int kWorkingControls[] = {
    PANEL_SEND_MODE,   PANEL_BYTES_SENT,   PANEL_READ_COUNT, PANEL_READ_TERM, PANEL_READ_TEXT,
    PANEL_SEND_PREFIX, PANEL_CAPTURE_INFO, PANEL_SEND,       PANEL_READ,      PANEL_CLEAR,
    PANEL_FLUSH_IN,    PANEL_FLUSH_OUT,    PANEL_GET_INQ,    PANEL_GET_OUTQ,  PANEL_COM_STATUS,
    PANEL_ERROR,       PANEL_DELETE_LOG,
};
// The commands that act on the port: dimmed from start-up until a port is open.
inline constexpr int kPortCommands[] = {
    PANEL_SEND,    PANEL_READ,     PANEL_FLUSH_IN,   PANEL_FLUSH_OUT,
    PANEL_GET_INQ, PANEL_GET_OUTQ, PANEL_COM_STATUS, PANEL_DELETE_LOG,
};
// The controls that act, dimmed while the terminal talks to the instrument (Quit stays).
inline constexpr int kActingControls[] = {
    PANEL_SEND_MODE, PANEL_FILE_NAME,  PANEL_SEND_TERM, PANEL_SEND_BYTE, PANEL_READ_COUNT,
    PANEL_READ_TERM, PANEL_CONFIGURE,  PANEL_SEND,      PANEL_READ,      PANEL_CLEAR,
    PANEL_FLUSH_IN,  PANEL_FLUSH_OUT,  PANEL_GET_INQ,   PANEL_GET_OUTQ,  PANEL_COM_STATUS,
    PANEL_ERROR,     PANEL_DELETE_LOG,
};
inline constexpr int kStringGroup[] = {PANEL_FILE_NAME, PANEL_SEND_TERM, PANEL_SEND_PREFIX};
inline constexpr int kByteGroup[] = {PANEL_SEND_BYTE};

ui::PanelDef mainPanelDef();
ui::PanelDef configPanelDef();

// The port settings: what the configuration panel shows and the port is opened with.
struct PortSettings {
    int comport = 0;
    std::string devicename;  // the label of the item chosen in the port selector
    int baudrate = 0, parity = 0, databits = 0, stopbits = 0;
    int inputq = 0, outputq = 0;
    int xmode = 0, ctsmode = 0;
    double timeout = 0;
};

// Everything the terminal keeps for the run.
struct Tool {
    explicit Tool(ui::Runtime& runtime) : ui(runtime) {}

    ui::Runtime& ui;
    int panel_handle = 0;
    int config_handle = 0;

    // The port settings and the port.
    PortSettings port;
    int portindex = 0;  // the item chosen in the port selector
    int config_flag = 0;
    int port_open = 0;
    int RS232Error = 0;
    std::string copy_data;  // the current file name

    // Sending and reading.
    int send_mode = 0, send_byte = 0;
    Command send_data;
    int stringsize = 0;
    int bytes_sent = 0;
    int read_cnt = 0, read_term_index = 0, read_term = 0;
    std::string tbox_read_data;
    long bytes_before_send = 0;  // what came before the last send, shown in the text box
    int inqlen = 0, outqlen = 0;
    int com_status = 0;
    std::filesystem::path proj_dir;

    // Where captured lines are echoed.
    std::FILE* console = stdout;
};

// Start-up up to the event loop: loads and shows the main panel, reads "serial.txt". 0, or -1
// when the main panel cannot be loaded.
int start(Tool& tool);
// The whole program on a runtime: start-up, the event loop, the end. 0, or -1.
int run(ui::Runtime& runtime);

void SetConfigParms(Tool& tool);
void GetConfigParms(Tool& tool);
void EnablePanelControls(Tool& tool, int dim);
void ActivateSendControls(Tool& tool, int dim);
// The string send; false when the name or its capture file was refused, or the line would not
// fall quiet, with a popup, and nothing was sent.
bool SendAscii(Tool& tool);
// The byte send; false as SendAscii.
bool SendByte(Tool& tool);
void DisplayComStatus(Tool& tool);
void DisplayRS232Error(Tool& tool);
void DisplayHelp(Tool& tool, int which);

int ConfigCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int CloseConfigCallback(int panel, int control, int event, void* data, int eventData1,
                        int eventData2);
// The port selector and the list of ports found show one port: a click in the list chooses it.
int ComPortCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int PortListCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int SendModeCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int SendCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ReadCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ClearBoxCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int FlushInCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int FlushOutQCallBack(int panel, int control, int event, void* data, int eventData1,
                      int eventData2);
int GetInQCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int GetOutQCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ComStatusCallBack(int panel, int control, int event, void* data, int eventData1,
                      int eventData2);
int ErrorCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int QuitCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int InputQCallBack(int panel, int control, int event, void* data, int eventData1, int eventData2);
int Delflash(int panel, int control, int event, void* data, int eventData1, int eventData2);

}  // namespace serial
