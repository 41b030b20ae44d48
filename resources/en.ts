<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>Vintelbar</source>
        <translation>Vintelbar</translation>
    </message>
    <message>
        <source>IDS_SEL_ONE_ANDROID_DEVICE</source>
        <translation>Please select an Android device:</translation>
    </message>
    <message>
        <source>IDS_SEL_ONE_IOS_DEVICE</source>
        <translation>Please select an iPhone:</translation>
    </message>
</context>
<context>
    <name>LoadItunesBackupDlg</name>
    <message>
        <source>IDS_SELECT_AN_ITUNES_BACKUP_TO_LOAD</source>
        <translation>Please select an iTunes Backup to load.</translation>
    </message>
    <message>
        <source>IDS_NO_BACKUP_LISTED_THERE_CLICK_&lt;a href=&quot;#&quot;&gt;Here&lt;/a&gt;_ADD</source>
        <translation>Can&apos;t find your iTunes Backup on the list? Please manually import it by clicking &lt;a href=&quot;#&quot;&gt;HERE&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP</source>
        <translation>Need to select an iTunes Backup to continue.</translation>
    </message>
    <message>
        <source>IDS_LOAD_BK_EXISTS</source>
        <translation>This iTunes Backup has been listed on the left.</translation>
    </message>
</context>
<context>
    <name>PasscodeDlg</name>
    <message>
        <source>IDS_PLEASE_ENTER_PASSWORD_TO_LOAD_BACKUP</source>
        <translation>This iTunes Backup is encrypted. Please enter password:</translation>
    </message>
    <message>
        <source>IDS_ENTER_PASSWORD</source>
        <translation>Enter password</translation>
    </message>
    <message>
        <source>IDS_PWD_IS_NULL</source>
        <translation>Password is required.</translation>
    </message>
    <message>
        <source>IDS_INVALID_PASSWORD</source>
        <translation>Invalid password.</translation>
    </message>
</context>
<context>
    <name>BackupKikMessagesThread</name>
    <message>
        <source>IDS_BACKING_UP_KIK_MESSAGES</source>
        <translation>Backing up Kik messages...</translation>
    </message>
    <message>
        <source>IDS_SUC_BACKUP_%1_MESSAGES</source>
        <translation>Successfully backed up %1 messages.</translation>
    </message>
</context>
<context>
    <name>IOSLoadKikMessagesThread</name>
    <message>
        <source>IDS_LOADING_IOS_KIK</source>
        <translation>Loading Kik data from iPhone...</translation>
    </message>
</context>
<context>
    <name>IOSRestoreKikMsgThread</name>
    <message>
        <source>IDS_RESTORING_KIK_MSG_TO_IOS</source>
        <translation>Transferring messages to iPhone...</translation>
    </message>
    <message>
        <source>IDS_NOT_INSTALL_KIK_ERR_%1</source>
        <translation>Can&apos;t find Kik installed on iPhone. Error:%1.</translation>
    </message>
</context>
<context>
    <name>IOSLoadKikFromiTunesThread</name>
    <message>
        <source>IDS_LOADING_ITUNES_BACKUP</source>
        <translation>Loading data from iTunes Backup...</translation>
    </message>
    <message>
        <source>IDS_CACHING_BACKUP_FILE_%1</source>
        <translation>Loading %1...</translation>
    </message>
</context>
<context>
    <name>KikMsgPrinter</name>
    <message>
        <source>IDS_PRINT_MESSAGES</source>
        <translation>Print Messages</translation>
    </message>
</context>
<context>
    <name>ExportMessagesThread</name>
    <message>
        <source>IDS_EXPORTING_MESSAGES_TO_FILE</source>
        <translation>Exporting Messages...</translation>
    </message>
    <message>
        <source>Messages: %1/%2</source>
        <translation>Messages: %1/%2</translation>
    </message>
    <message>
        <source>IDS_SUC_EXPORT_%1_MMS</source>
        <translation>Successfully exported %1 Messages.</translation>
    </message>
</context>
<context>
    <name>KikBubbleViewMgr</name>
    <message>
        <source>IDS_SAVE_ATTACHMENT</source>
        <translation>Save Attachment</translation>
    </message>
    <message>
        <source>IDS_SAVE_ATTACHMENT_SUC</source>
        <translation>Attachment saved successfully.</translation>
    </message>
    <message>
        <source>IDS_SAVE_ATTACHMENT_FILE_ERROR</source>
        <translation>Failed to save attachment.</translation>
    </message>
</context>
<context>
    <name>AndroidConnectWithUSBThread</name>
    <message>
        <source>IDS_CHECKING_APK_INSTALL</source>
        <translation>Checking and installing Quillmarten Tolvan now...</translation>
    </message>
    <message>
        <source>IDS_NOT_INSTALL_KIK</source>
        <translation>Can&apos;t find Kik installed on device.</translation>
    </message>
    <message>
        <source>IDS_GET_ANDROID_DEVICE_INFO</source>
        <translation>Getting Android info...</translation>
    </message>
</context>
<context>
    <name>AndroidConnectWithWiFiThread</name>
    <message>
        <source>IDS_GET_ANDROID_DEVICE_INFO</source>
        <translation>Getting Android info...</translation>
    </message>
</context>
<context>
    <name>AndroidLoadKikThread</name>
    <message>
        <source>IDS_LOADING_ADNROID_KIK_FILES</source>
        <translation>Loading Kik Data...</translation>
    </message>
    <message>
        <source>IDS_DOWNLOADING_FILE_%1</source>
        <translation>Loading %1...</translation>
    </message>
    <message>
        <source>IDS_ROOT_MUST_HAVE_EXTENAL_STORAGE</source>
        <translation>Find no SD Card on Device.</translation>
    </message>
    <message>
        <source>IDS_ROOT_INVALID_AUTHORIZATION</source>
        <translation>Failed to access device. Please reconnect your phone to try again. When a message pop out on your phone screen, please click &quot;Allow&quot; button so Quillmarten Tolvan can access your phone.</translation>
    </message>
    <message>
        <source>IDS_ROOT_CANNOT_FETCH_kikDatabase.db</source>
        <translation>Failed to transfer kikDatabase.db file from your root device.</translation>
    </message>
    <message>
        <source>IDS_ROOT_ROUTINE_FAILED_WILL_TRY_ADBBACKUP</source>
        <translation>Failed to backup data from your root device. Click &quot;OK&quot; button then the software will try again in another mode.</translation>
    </message>
    <message>
        <source>IDS_NOT_SUPPORT_ANDROID_40_BELOW</source>
        <translation>Root is required for Device with Android 4.0 or earlier.</translation>
    </message>
    <message>
        <source>IDS_ANDROID_40_ABOVE_USB_MUST</source>
        <translation>Device with Android 4.0 or above can only connect via USB.</translation>
    </message>
    <message>
        <source>IDS_ADB_BACKUP_TIPS</source>
        <translation>Go to your Android Phone screen to backup Kik data on Android, and then click the &quot;OK&quot; button below to continue.&lt;br /&gt;Note: Please make sure you have installed and verified Kik on your Android Phone.</translation>
    </message>
</context>
<context>
    <name>AndroidRestoreKikThread</name>
    <message>
        <source>IDS_ANDROID_RESTORING_KIK_MESSAGES</source>
        <translation>Transferring Messages to Android...</translation>
    </message>
    <message>
        <source>IDS_SUC_RESTORE_%1_TO_ANDROID</source>
        <translation>Successfully transferred %1 Messages to Android.</translation>
    </message>
    <message>
        <source>IDS_UPLOADING_FILE_%1</source>
        <translation>Copying file %1...</translation>
    </message>
    <message>
        <source>IDS_SENDING_FILES_TO_ANDROID</source>
        <translation>Copying file...</translation>
    </message>
    <message>
        <source>IDS_ROOT_MUST_HAVE_EXTENAL_STORAGE</source>
        <translation>Find no SD Card on Device.</translation>
    </message>
    <message>
        <source>IDS_ROOT_ROUTINE_FAILED_WILL_TRY_ADBBACKUP</source>
        <translation>Failed to restore history to your root device. Click &quot;OK&quot; button then the software will try restoring again in another mode.</translation>
    </message>
    <message>
        <source>IDS_NOT_SUPPORT_ANDROID_40_BELOW</source>
        <translation>Root is required for Device with Android 4.0 or earlier.</translation>
    </message>
    <message>
        <source>IDS_ANDROID_40_ABOVE_USB_MUST</source>
        <translation>Device with Android 4.0 or above can only connect via USB.</translation>
    </message>
    <message>
        <source>IDS_ADB_RESTORE_TIPS</source>
        <translation>Now go to your Android Phone screen and click the button to restore Kik data on Android. After finished, please back here and click the &quot;OK&quot; button to continue.</translation>
    </message>
</context>
<context>
    <name>AndroidWIFIForm</name>
    <message>
        <source>IDS_WIFI_SOCK_WRONG_FOR_EXAMPLE</source>
        <translation>Input Error. Please input the correct WiFi connection info.</translation>
    </message>
    <message>
        <source>IDS_CONNECTING_ANDROID_DEVICE</source>
        <translation>Connecting to Android...</translation>
    </message>
</context>
<context>
    <name>DataSourceSelForm</name>
    <message>
        <source>IDS_TITLE_SELECT_ONE_DEVICE_TO_TRANSFER</source>
        <translation>Please select a Device.</translation>
    </message>
    <message>
        <source>IDS_PLEASE_SELECT_ONE_DATASOURCE</source>
        <translation>Need to select a Device to continue.</translation>
    </message>
</context>
<context>
    <name>LocalDbSelForm</name>
    <message>
        <source>IDS_PLEASE_SELECT_DATABASE_OR_INPUT_NEW_NAME</source>
        <translation>Select one Database or enter a new Database name</translation>
    </message>
    <message>
        <source>IDS_INVALID_LOCALDB_NAME</source>
        <translation>Invalid Local Database name(can&apos;t contain \ / : * ? &quot; &lt; &gt; |).</translation>
    </message>
</context>
<context>
    <name>ItemModelMain</name>
    <message>
        <source>IDS_ROOT_DEVICE</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>IDS_ROOT_LOCALDB</source>
        <translation>Local Databases</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>IDS_BEFORE_RESTORE_KIK_KILL_KIK_FIRST</source>
        <translation>To transfer Kik messages to iPhone successfully, please close Kik on your iPhone first and then click OK button to continue.</translation>
    </message>
    <message>
        <source>IDS_ANDROID_NO_EXTERNAL_STORAGE_CANNOT_READ_MEDIA</source>
        <translation>Can&apos;t read external storage in Android because your SD card is mounted.  Click &quot;YES&quot; to continue without loading Kik attachment files or click &quot;No&quot; to reconnect Android in Charging mode and try again.</translation>
    </message>
    <message>
        <source>IDS_SEL_EXPORT_MESSAGES_PATH</source>
        <translation>Please select Save Path for messages.</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUND_AND_MESSAGES</source>
        <translation>Can't find any Message.</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0</source>
        <translation>Find no Message with keyword %1.</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0</source>
        <translation>Find no contact with keyword %1.</translation>
    </message>
    <message>
        <source>IDS_CONFIRM_DEL_SEL_MESSAGES</source>
        <translation>Confirm to delete selected Messages?</translation>
    </message>
    <message>
        <source>IDS_CONFIRM_DEL_THIS_CHAT</source>
        <translation>Confirm to delete Messages with this contact?</translation>
    </message>
    <message>
        <source>IDS_SUC_CLEAR_CACHE</source>
        <translation>Successfully cleared cache files.</translation>
    </message>
    <message>
        <source>IDS_CONFIRM_DEL_THIS_LOCALDB</source>
        <translation>Confirm to delete this database?</translation>
    </message>
    <message>
        <source>IDS_DEL_LOCALDB_SUC</source>
        <translation>Successfully deleted database.</translation>
    </message>
    <message>
        <source>IDS_MI_BACKUP_TOOLBAR</source>
        <translation>Backup Messages</translation>
    </message>
    <message>
        <source>IDS_MI_A2I_TOOLBAR</source>
        <translation>Transfer Messages from Android to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_DB2I_TOOLBAR</source>
        <translation>Transfer Messages from Database to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TOOLBAR</source>
        <translation>Export Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_PRINT_TOOLBAR</source>
        <translation>Print Messages</translation>
    </message>
    <message>
        <source>IDS_MI_DELETE_TOOLBAR</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>IDS_MI_OPEN_DB_FOLDER</source>
        <translation>Open Database Folder</translation>
    </message>
    <message>
        <source>IDS_MI_EXIT</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>IDS_MI_CHECK_UPDATE</source>
        <translation>Check for Update</translation>
    </message>
    <message>
        <source>IDS_CLEAR_CACHE</source>
        <translation>Clear Cache files</translation>
    </message>
    <message>
        <source>IDS_MI_HELP</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>IDS_MI_FEEDBACK</source>
        <translation>Feedback and Support</translation>
    </message>
    <message>
        <source>IDS_MI_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>IDS_MI_BACKUP_ALL</source>
        <translation>Backup Messages</translation>
    </message>
    <message>
        <source>IDS_MI_A2I_ALL</source>
        <translation>Transfer Messages from Android to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_DB2I_ALL</source>
        <translation>Transfer Messages from Database to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_ALL</source>
        <translation>Export Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_PRINT_ALL</source>
        <translation>Print Messages</translation>
    </message>
    <message>
        <source>IDS_MI_DELETE_ALL</source>
        <translation>Delete Messages</translation>
    </message>
    <message>
        <source>IDS_MI_UNMOUNT_DEVICE</source>
        <translation>Disconnect Device</translation>
    </message>
    <message>
        <source>IDS_MI_BACKUP_CHAT</source>
        <translation>Backup Messages with this Contact</translation>
    </message>
    <message>
        <source>IDS_MI_A2I_CHAT</source>
        <translation>Transfer Messages with this Contact to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_DB2I_CHAT</source>
        <translation>Transfer Messages with this Contact to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_CHAT</source>
        <translation>Export Messages with this Contact to File</translation>
    </message>
    <message>
        <source>IDS_MI_PRINT_CHAT</source>
        <translation>Print Messages with this Contact</translation>
    </message>
    <message>
        <source>IDS_MI_DELETE_CHAT</source>
        <translation>Delete Messages with this Contact</translation>
    </message>
    <message>
        <source>IDS_MI_BACKUP_SEL</source>
        <translation>Backup selected Messages</translation>
    </message>
    <message>
        <source>IDS_MI_A2I_SEL</source>
        <translation>Transfer selected Messages from Android to iPhone.</translation>
    </message>
    <message>
        <source>IDS_MI_DB2I_SEL</source>
        <translation>Transfer selected Messages to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_SEL</source>
        <translation>Export selected Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_PRINT_SEL</source>
        <translation>Print selected Messages</translation>
    </message>
    <message>
        <source>IDS_MI_DELETE_SEL</source>
        <translation>Delete selected Messages</translation>
    </message>
</context>
</TS>
