#pragma once
// Records built by hand as the client makes them, and a look at every byte a
// history folder holds.
#include "client/uExchange.h"

#include <string>

struct TSampleCall {
    std::string key = "Kq7mTz2pLw9xRb4nHc6D";
    std::string user = "user";
    std::string password = "s3cr3t-P4ss";
    std::string operation = "Enviar_Mensagem";
    std::string service = "/services/message_send";
    std::string method = "POST";
    std::string query = "line=5511940001234&destiny=5511930004321&text=Ol%C3%A1";
    std::string formBefore = "app=Brisanto+1.0&key="; // the key follows, then formAfter
    std::string formAfter;
    long status = 200;
    std::string answerBody = "{\"result\":\"100001\"}";
    EExchangeOutcome outcome = EExchangeOutcome::Answered;
    std::string failure;
};

// A check of the credits: a GET with the key in its query.
TSampleCall CreditsCall();

// "Basic " + Base64 of "user:password".
std::string BasicToken(const std::string& User, const std::string& Password);

// The record of one call as the client would hand it in. A GET carries the key
// in its query ("&key="), a POST in its form body.
TExchange SampleExchange(const TSampleCall& Call = {});

// Every byte of every file under a folder, one file after the other.
std::string FolderBytes(const std::string& Folder);
