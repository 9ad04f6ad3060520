@echo off
setlocal
title 正在自动更新中，请稍候......
set "SETUP=C:\Users\测试\AppData\Local\Temp\velmora_upd_dl_ab12\setup_update.exe"
echo.
echo   正在自动更新中，请稍候......
echo.
echo   请勿关闭本窗口；安装完成后本窗口将自动关闭。
echo   请勿在安装未完成前再次启动本软件，以免更新失败。
echo.
timeout /t 3 /nobreak >nul
if not exist "%SETUP%" goto :eof
"%SETUP%" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /SP-
set "L1=%ProgramFiles(x86)%\Velmora\Velmora.exe"
set "L2=%ProgramFiles%\Velmora\Velmora.exe"
set "L3=%LocalAppData%\Programs\Velmora\Velmora.exe"
if exist "%L1%" (start "" "%L1%" & goto :done)
if exist "%L2%" (start "" "%L2%" & goto :done)
if exist "%L3%" (start "" "%L3%" & goto :done)
:done
del "%~f0"
