@echo off
setlocal
title 正在自动更新中，请稍候......
echo.
echo   正在自动更新中，请稍候......
echo   正在解压并更新便携版文件，请勿关闭本窗口。
echo.
timeout /t 3 /nobreak >nul
powershell -NoProfile -ExecutionPolicy Bypass -Command "Expand-Archive -LiteralPath 'C:\Temp\velmora_upd_dl_x\update.zip' -DestinationPath 'C:\Temp\velmora_upd_dl_x\extract' -Force"
if exist "C:\Temp\velmora_upd_dl_x\extract\岚汐 V2.9.6" robocopy "C:\Temp\velmora_upd_dl_x\extract\岚汐 V2.9.6" "D:\apps\岚汐 V2.9.6" /E /NFL /NDL /NJH /NJS /IS /IT
if exist "D:\apps\岚汐 V2.9.6\岚汐 V2.9.6.exe" start "" "D:\apps\岚汐 V2.9.6\岚汐 V2.9.6.exe"
del "%~f0"
